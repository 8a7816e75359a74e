/*
 * Decides whether a save may write to target: no question when it is the chosen name or absent,
 * otherwise the operator's OK to replace it.
 */
#include "config/ReplaceQuestion.h"

#include <filesystem>
#include <system_error>

#include "base/Prompter.h"
#include "base/Utf8Path.h"

bool MayReplaceFinalName(Prompter& prompter, const std::string& chosen, const std::string& target) {
    std::error_code unknown;
    // The error_code overload of exists returns false on failure, so a target whose existence
    // cannot be checked is treated as absent and written without asking.
    if (target == chosen || !std::filesystem::exists(PathFromUtf8(target), unknown)) {
        return true;
    }
    return prompter.ShowMessage(target + " 已存在。\n要替换它吗？", "提示",
                                MessageButtons::OkCancel,
                                MessageIcon::Exclamation) == MessageAnswer::Ok;
}
