/*
 * Decides whether the arguments ask for the help or the version text. The program path and each
 * argument right after a value-taking flag are skipped, so "--record --help" reads --help as the
 * seconds value, not as a request. The first request met, left to right, decides the answer.
 */
#include "shell/CommandLine.h"

#include <array>

namespace quill::CommandLine {

namespace {

// Command-line help stays in English, as the option names and result lines it describes do.
constexpr std::string_view help =
    "Usage: quillstead [OPTION...]\n"
    "\n"
    "Records meetings from the tray and turns them into notes. Without options the app\n"
    "starts as usual; starting it again while it runs brings it forward.\n"
    "\n"
    "Options:\n"
    "  -h, --help               print this help and exit\n"
    "      --version            print the version and exit\n"
    "\n"
    "Test runs, which open no window of their own and run beside a running app:\n"
    "      --record SECONDS     record SECONDS of the microphone and the computer's audio into a\n"
    "                           new meeting folder, write RECORD_DONE <folder> to last-run.txt\n"
    "                           and quit\n"
    "      --reprocess-test FOLDER\n"
    "                           process the meeting FOLDER without ELEVENLABS_API_KEY, then\n"
    "                           again with it; write the four result lines to last-run.txt and\n"
    "                           quit\n"
    "      --show-login         open the sign-in a second after launch\n"
    "      --offer-upload FOLDER\n"
    "                           ask whether to upload the meeting FOLDER and print\n"
    "                           OFFER_UPLOAD_RESULT <state>; quits afterwards in stub mode only\n"
    "      --stub-upload        stub mode: uploads skip the sign-in and send nothing\n"
    "      --phantom-press      stub mode, and the upload question presses its own second\n"
    "                           button, which never counts as an answer\n"
    "      --ask-anyway         stub mode, and the upload question is asked even when nobody is\n"
    "                           at the computer\n"
    "\n"
    "Meetings and last-run.txt are kept in $XDG_DATA_HOME/Quillstead\n"
    "(~/.local/share/Quillstead by default).\n";

// Options whose following argument is their value; informationAsked skips that argument.
constexpr std::array<std::string_view, 3> takesValue{"--record", "--reprocess-test",
                                                     "--offer-upload"};

}  // namespace

std::optional<std::string> informationAsked(const std::vector<std::string>& args,
                                            std::string_view version) {
  // Starts at 1 because args[0] is the program path, which also keeps args[i - 1] in range.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool isValue = false;
    // Only the immediately preceding argument is checked: for {"quillstead", "--record", "--help"}
    // the --help is skipped and the result is none.
    for (std::string_view flag : takesValue) isValue = isValue || args[i - 1] == flag;
    if (isValue) continue;
    // "--version --help" returns the version text, since --version comes first.
    if (arg == "--help" || arg == "-h") return std::string(help);
    // The answer is "quillstead ", the given version and a newline.
    if (arg == "--version") return "quillstead " + std::string(version) + "\n";
  }
  return std::nullopt;
}

}  // namespace quill::CommandLine
