#pragma once

#include <string>

class Prompter;

// The save chooser asks about overwriting the name as typed; the station then adds or changes
// the extension. When that final name (target) differs from chosen and names an existing file,
// asks "<target> 已存在。\n要替换它吗？" (OK / Cancel). True when target may be written: no
// question was due, or the operator answered OK.
bool MayReplaceFinalName(Prompter& prompter, const std::string& chosen, const std::string& target);
