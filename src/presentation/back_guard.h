#pragma once

#include <QCoro/QCoroTask>

// A page's say over a back action: the page's QML exposes its state as the property
// "backGuard", and every navigator asks it before the page goes (app-bar arrow, Escape,
// closing the dialog that holds it).
class BackGuard
{
public:
    virtual ~BackGuard() = default;

    // True when the page may close now. Asked on every back action, also while an earlier
    // answer is still pending.
    virtual QCoro::Task<bool> mayLeave() = 0;
};
