#pragma once

#include "platform/file_picker.h"

// The file picker of Qt Quick Dialogs' FileDialog: the platform's own dialog where there is one,
// its Qt Quick stand-in elsewhere, shown over the window the user works in.
class QuickFilePicker : public FilePicker
{
public:
    QCoro::Task<std::optional<QString>> pickFile(Request request) override;
};
