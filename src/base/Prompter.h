#pragma once

#include <string>
#include <string_view>

// OkCancel: OK is the default answer. OkCancelDefaultCancel: for a question whose OK cannot be
// undone (deleting files), Cancel is the default, so Enter or space alone never confirm it.
enum class MessageButtons { Ok, OkCancel, OkCancelDefaultCancel };
enum class MessageIcon { None, Exclamation, Stop };
enum class MessageAnswer { Ok, Cancel };

// Modal questions and file choosers. Narrow on purpose: the file formats and dialogs need
// only this, so they can be tested without a window.
class Prompter {
public:
    virtual ~Prompter() = default;

    // A modal message box; an empty caption means the application's title.
    virtual MessageAnswer ShowMessage(std::string_view text, std::string_view caption,
                                      MessageButtons buttons, MessageIcon icon) = 0;

    // The platform's file-open and save-as choosers. filter is in the "描述(*.ext)|*.ext||"
    // form; the result is the chosen path, or empty when the operator cancelled.
    virtual std::string ChooseFileToOpen(std::string_view filter, std::string_view initialName) = 0;
    virtual std::string ChooseFileToSave(std::string_view filter, std::string_view initialName) = 0;
};
