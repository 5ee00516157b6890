#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill::CommandLine {

// The text that "--help" (or "-h") or "--version" asks for, when one of them is among `args`
// (the program path first); none otherwise. The program then prints it and exits before it
// opens a display, a sound server or a file. The value of "--record", "--reprocess-test" or
// "--offer-upload" is that flag's, never a request of its own. Pure.
std::optional<std::string> informationAsked(const std::vector<std::string>& args,
                                            std::string_view version);

}  // namespace quill::CommandLine
