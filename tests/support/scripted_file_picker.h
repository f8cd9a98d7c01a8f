#pragma once

#include "platform/file_picker.h"

#include <QList>
#include <QQueue>

#include <optional>

// The file picker as a test scripts it: each request is kept, and answered with the next
// scripted path (none: the user cancelled). Without a script every request is cancelled.
class ScriptedFilePicker : public FilePicker
{
public:
    QCoro::Task<std::optional<QString>> pickFile(Request request) override
    {
        requests.append(request);
        co_return answers.isEmpty() ? std::nullopt : answers.dequeue();
    }

    // Installs a fresh one as the process's picker.
    static std::shared_ptr<ScriptedFilePicker> install()
    {
        auto picker = std::make_shared<ScriptedFilePicker>();
        FilePicker::setInstance(picker);
        return picker;
    }

    QQueue<std::optional<QString>> answers;
    QList<Request> requests;
};
