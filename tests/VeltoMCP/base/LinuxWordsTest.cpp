// The notes server runs on a Linux desktop: none of the texts it shows or documents may
// send the user to a Mac's places and programs.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The source root comes from a compile definition, so the test reads the tree it was built from.
const fs::path kSource = QUILL_SOURCE_DIR;

std::string readWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The string literals of a C++ source, plain and raw, one per element; comments and
// character literals are skipped.
std::vector<std::string> literalsOf(const std::string& source) {
  std::vector<std::string> out;
  size_t i = 0;
  const size_t n = source.size();
  while (i < n) {
    // Stops at the newline, and the next pass moves past it. A comment on the last line ends the
    // scan.
    if (source.compare(i, 2, "//") == 0) {
      i = source.find('\n', i);
      if (i == std::string::npos) break;
    } else if (source.compare(i, 2, "/*") == 0) {
      i = source.find("*/", i + 2);
      if (i == std::string::npos) break;
      i += 2;
    } else if (source.compare(i, 2, "R\"") == 0) {
      // The delimiter is the text between R" and '('. For R"x(...)x" the closing sequence is )x".
      const size_t open = source.find('(', i + 2);
      if (open == std::string::npos) break;
      const std::string close = ")" + source.substr(i + 2, open - i - 2) + "\"";
      const size_t end = source.find(close, open + 1);
      if (end == std::string::npos) break;
      out.push_back(source.substr(open + 1, end - open - 1));
      i = end + close.size();
    } else if (source[i] == '\'' && i > 0 &&
               std::isalnum(static_cast<unsigned char>(source[i - 1]))) {
      // An apostrophe right after a letter or digit is taken as a digit separator (1'000), not as
      // the start of a character literal.
      ++i;  // a digit separator
    } else if (source[i] == '"' || source[i] == '\'') {
      const char quote = source[i];
      std::string text;
      // A backslash makes the next character be copied as it is. \" keeps the quote without the
      // backslash, and \n is stored as a plain 'n'.
      for (++i; i < n && source[i] != quote; ++i) {
        if (source[i] == '\\' && i + 1 < n) ++i;
        text += source[i];
      }
      // Steps past the closing quote. Character literals are read the same way and then dropped.
      ++i;
      if (quote == '"') out.push_back(text);
    } else {
      ++i;
    }
  }
  return out;
}

// Adjacent literals join into one text ("this " "Mac"), so each file's literals are also
// checked joined.
std::string joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& t : texts) all += t;
  return all;
}

const std::regex& macTerms() {
  // Matching ignores case. Word boundaries on some terms keep identifiers such as "PathFinder"
  // from matching.
  static const std::regex terms(
      R"(this Mac\b|\bmacOS\b|Keychain|System Settings|System Preferences|Privacy & Security|)"
      R"(Velto\.app|\bapp bundle|\bFinder\b|menu bar)",
      std::regex::icase);
  return terms;
}

std::vector<std::string> macTermsIn(const std::string& text) {
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), macTerms());
       it != std::sregex_iterator(); ++it) {
    found.push_back(it->str());
  }
  return found;
}

// The scanner must find three literals: the two adjacent halves and the raw string. The comment
// and the identifier that mention a term are skipped. Only the joined halves form the split term.
TEST(LinuxWords, TheDetectorFindsEachTermInLiteralsAndOnlyThere) {
  const std::string source =
      "// Keychain in a comment is no text\n"
      "auto a = \"no saved key on this \" \"Mac.\";\n"
      "auto b = R\"(open it in the Finder)\";\n"
      "auto keychainReader = readKeychainItem();\n";
  const std::vector<std::string> texts = literalsOf(source);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(macTermsIn(joined(texts)), (std::vector<std::string>{"this Mac", "Finder"}));
  for (const char* clean :
       {"this computer", "the keyring entry (Secret Service)", "the file manager", "PathFinder"}) {
    EXPECT_TRUE(macTermsIn(clean).empty()) << clean;
  }
}

TEST(LinuxWords, TheNotesServersTextsSpeakOfLinux) {
  std::vector<fs::path> sources;
  for (const auto& entry : fs::recursive_directory_iterator(kSource / "VeltoMCP")) {
    const std::string ext = entry.path().extension().string();
    if (ext == ".cpp" || ext == ".h") sources.push_back(entry.path());
  }
  // Guards against a wrong source root, which would find no files and pass without checking
  // anything.
  ASSERT_GT(sources.size(), 20u) << "the notes server's sources were not found under " << kSource;
  for (const fs::path& file : sources) {
    SCOPED_TRACE(file.string());
    const std::vector<std::string> texts = literalsOf(readWhole(file));
    EXPECT_EQ(macTermsIn(joined(texts)), std::vector<std::string>{});
  }
  // Documents are checked as whole text, since they have no literals.
  for (const char* document : {"mcp/README.md", "mcp/config.example.json"}) {
    SCOPED_TRACE(document);
    const std::string text = readWhole(kSource / document);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(macTermsIn(text), std::vector<std::string>{});
  }
}

}  // namespace
