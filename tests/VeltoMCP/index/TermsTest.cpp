// add_term end to end: the server's tools/call path over the real word list.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <memory>

#include "../LockHolder.h"
#include "../rpc/ProtocolFakes.h"
#include "services/Terms.h"
#include "rpc/Server.h"

namespace velto {
namespace {

using testing::FakeIndex;
using testing::LockHolder;
using testing::readFile;
using testing::writeFile;
using testing::TempHome;

// A fixed clock makes the updated_at stamps predictable; tests compare them through localStamp of
// the same value.
const Clock::time_point kNow = Clock::time_point(std::chrono::seconds(1'714'600'000));

// Wires a Terms service with the fixed clock and a FakeIndex into a Server for the named client.
// agents.json grants add_terms to "me" and "other", so calls as "me" are stamped "mcp:me".
struct TermsServer {
  TempHome home;
  std::shared_ptr<FakeIndex> index = std::make_shared<FakeIndex>();
  std::shared_ptr<Terms> terms;
  std::unique_ptr<Server> server;

  explicit TermsServer(std::optional<std::string> client = "me") {
    home.write(
        "agents.json",
        R"({"agents":{"me":{"tools":{"add_terms":true}},"other":{"tools":{"add_terms":true}}}})");
    terms = std::make_shared<Terms>(home.config(), [] { return kNow; });
    ServerServices services;
    services.index = index;
    services.terms = terms;
    server =
        std::make_unique<Server>(home.config(), client, false, services, [](const std::string&) {});
  }

  // The tool result's text, or the error text.
  std::string call(const std::string& args) {
    // Sends one JSON-RPC tools/call line for add_term, with args spliced in as raw JSON.
    const auto out = server->handleLine(
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"add_term","arguments":)" +
        args + "}}");
    // Each request must produce exactly one reply line.
    EXPECT_EQ(out.size(), 1u);
    const JSON reply = parseJSON(out.back()).value();
    const JSON* result = reply.member("result");
    EXPECT_NE(result, nullptr) << out.back();
    // After recording the failure it returns early, so the lines below never dereference a null
    // result.
    if (!result) return "";
    // Refusals also come back inside result as the first content item's text, which is why
    // refusal() strings compare against this value.
    const JSON& content = result->asObject()->get("content")->asArray()->front();
    const std::string text = *content.asObject()->stringValue("text");
    // A result object comes back indented; compare it in its compact form.
    const JSONParseResult parsed = parseJSON(text);
    return parsed.ok() ? writeJSON(parsed.value()) : text;
  }
  std::string dictionary() const { return home.read("dictionary.json"); }
};

// Builds the full text of a refused add_term call.
std::string refusal(const std::string& message) {
  return "Error executing tool add_term: " + message;
}

// Each refusal must leave the word list byte-identical. The cases show tier is case-sensitive but
// trimmed in the message, and that missing and blank right are told apart. They also show that a
// right of 50 characters is already too long, and that auto refuses names from self_name, speaker
// aliases and the index, nicknames, full names, single ideographs and two-letter words. The last
// auto name case cites right even though wrong is a speaker name, because right is checked first.
TEST(AddTerm, RefusalsThroughToolsCall) {
  const std::string auto_ = "Refused as auto: ";
  const std::string tail =
      ". Names and very short strings may only be hints. Next step: call add_term again with "
      "tier hint";
  const std::string tooLong =
      "right must be under 50 characters without <>{}[] or backslash (the transcription API "
      "rejects those)";
  struct Case {
    const char* name;
    std::string args;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"tier in capitals", R"({"wrong":"a b","right":"abc","tier":"AUTO"})",
       refusal("tier must be auto or hint, got 'AUTO'")},
      {"tier of another word", R"({"wrong":"a b","right":"abc","tier":" maybe "})",
       refusal("tier must be auto or hint, got 'maybe'")},
      {"missing right", R"({"wrong":"x"})", refusal("argument right is required")},
      {"blank right", R"({"wrong":"x","right":" \n "})",
       refusal("both wrong and right are required, for example wrong 蝶沙, right 碟煞")},
      {"same after trimming", R"({"wrong":" 碟煞 ","right":"碟煞\n"})",
       refusal("wrong and right are the same text, nothing to correct")},
      {"right of 50 characters", R"({"wrong":"x","right":")" + std::string(50, 'r') + R"("})",
       refusal(tooLong)},
      {"right with a brace", R"({"wrong":"x","right":"a{b"})", refusal(tooLong)},
      {"right with an angle bracket", R"({"wrong":"x","right":"a<b"})", refusal(tooLong)},
      {"right with a square bracket", R"({"wrong":"x","right":"a]b"})", refusal(tooLong)},
      {"right with a backslash", R"({"wrong":"x","right":"a\\b"})", refusal(tooLong)},
      {"auto self name", R"({"wrong":"我","right":"Ann Lee","tier":"auto"})",
       refusal(auto_ + "'Ann Lee' is a person name in your speaker list or meetings" + tail)},
      {"auto speaker alias as wrong", R"({"wrong":"波","right":"博客網","tier":"auto"})",
       refusal(auto_ + "'波' is a person name in your speaker list or meetings" + tail)},
      {"auto meeting person", R"({"wrong":"Dana","right":"Dayna Cole","tier":"auto"})",
       refusal(auto_ + "'Dayna Cole' is a person name in your speaker list or meetings" + tail)},
      {"right is tested before wrong", R"({"wrong":"Bo Chen","right":"阿明","tier":"auto"})",
       refusal(auto_ + "'阿明' looks like a nickname (小／阿／老 plus one character)" + tail)},
      {"auto full name", R"({"wrong":"章三豐","right":"張三豐","tier":"auto"})",
       refusal(auto_ +
               "'張三豐' looks like a full Chinese name (common surname plus two "
               "characters)" +
               tail)},
      {"auto single ideograph", R"({"wrong":"幹","right":"干","tier":"auto"})",
       refusal(auto_ + "'干' is a single Chinese character" + tail)},
      {"auto two letters", R"({"wrong":"a i","right":"AI","tier":"auto"})",
       refusal(auto_ + "'AI' is English of two letters or fewer" + tail)},
  };
  TermsServer s;
  s.home.write("dictionary.json",
               R"({"self_name":"Ann Lee","speakers":[{"name":"Bo Chen","aliases":["波"]}]})");
  // Names from the index count as meeting persons for the auto checks.
  s.index->names = {"Dayna Cole", "說話人1"};
  // A snapshot taken once, so every case is checked against the untouched file.
  const std::string before = s.dictionary();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(s.call(c.args), c.text);
    EXPECT_EQ(s.dictionary(), before);
  }
}

// The three-character name in the first form passes while the one in the second form is refused.
// Four ideographs, mixed scripts, three letters and a speaker label ending in a digit pass; a
// member of names is refused, and so is " x ".
TEST(AddTerm, AutoRefusalReasons) {
  const std::set<std::string> names = {"Ann"};
  struct Case {
    const char* word;
    bool refused;
  };
  for (const Case& c :
       {Case{"张三丰", false}, Case{"張三豐", true}, Case{"小明", true}, Case{"老王", true},
        Case{"明", true}, Case{"ab", true}, Case{"abc", false}, Case{"會議記錄", false},
        Case{"AI工具", false}, Case{"Ann", true}, Case{"說話人1", false}, Case{" x ", true}}) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(autoRefusalReason(c.word, names).has_value(), c.refused);
  }
  const JSON parsed =
      parseJSON(R"({"self_name":" Me ","speakers":[{"name":"Speaker 2","aliases":["Al",3]},"x"]})")
          .value();
  const JSONObject& dictionary = *parsed.asObject();
  // Names are trimmed and string aliases are taken. The alias 3, the bare "x" speaker, "?", empty
  // strings and every label ending in a digit are dropped.
  EXPECT_EQ(knownPersonNames(dictionary, {"?", "說話人1", "说话人2", " Zoe\n", ""}),
            (std::set<std::string>{"Me", "Al", "Zoe"}));
}

// Each of these is refused only under auto, or not at all, so saving directly as client "me" must
// succeed.
TEST(AddTerm, AcceptsWhatOnlyAutoRefuses) {
  struct Case {
    const char* name;
    std::string wrong, right, tier;
  };
  for (const Case& c : {
           Case{"full name as a hint", "章三豐", "張三豐", "hint"},
           Case{"nickname as a hint", "阿名", "阿明", "hint"},
           Case{"two letters as a hint", "a i", "AI", "hint"},
           Case{"other punctuation", "co op", "co-op (A.B.)!?;:'\"", "auto"},
           Case{"three letters", "a p i", "API", "auto"},
           Case{"four ideographs", "会议记路", "会议记录", "auto"},
           Case{"mixed scripts", "ai 工具", "AI工具", "auto"},
           Case{"simplified surname", "张三丰x", "张三丰", "auto"},
       }) {
    SCOPED_TRACE(c.name);
    TermsServer s;
    const JSON result = s.terms->addTerm(c.wrong, c.right, c.tier, "me", {});
    EXPECT_EQ(*result.asObject()->get("saved"), JSON(true));
  }
}

TEST(AddTerm, WritesTheDefaultsAndTheEntryInKeyOrder) {
  // Called directly: the server refuses add_term to a client without a name.
  TermsServer s;
  const std::string stamp = localStamp(kNow);
  EXPECT_EQ(
      writeJSON(s.terms->addTerm("蝶沙", "碟煞", " ", std::nullopt, {})),
      R"({"saved":true,"created":true,"term":{"right":"碟煞","wrong":["蝶沙"],"tier":"hint"},)"
      R"("dictionary_terms":1,"note":"Applies to the next processed meeting; existing )"
      R"(meetings are not rewritten"})");
  EXPECT_EQ(s.dictionary(),
            "{\n"
            "  \"_note\": \"Personal dictionary for the meeting notes pipeline: terms (wrong, right), "
            "speakers and self_name.\",\n"
            "  \"self_name\": \"我\",\n"
            "  \"terms\": [\n"
            "    {\n"
            "      \"right\": \"碟煞\",\n"
            "      \"wrong\": [\n"
            "        \"蝶沙\"\n"
            "      ],\n"
            "      \"tier\": \"hint\",\n"
            "      \"updated_at\": \"" +
                stamp +
                "\",\n"
                "      \"updated_by\": \"mcp:unknown\"\n"
                "    }\n"
                "  ],\n"
                "  \"speakers\": []\n"
                "}");
  // No temporary file is left beside the word list, only its lock file.
  for (const auto& entry : std::filesystem::directory_iterator(s.home.path())) {
    // Any other file whose name contains "dictionary" would be a leftover temporary.
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "dictionary.json" || name == "dictionary.json.lock" ||
                name.find("dictionary") == std::string::npos)
        << name;
  }
}

TEST(AddTerm, UpdatesAnEntryInPlaceAndKeepsOtherKeys) {
  TermsServer s;
  s.home.write(
      "dictionary.json",
      R"({"extra":1,"terms":["note",{"wrong":["a"]},)"
      R"({"right":"碟煞","wrong":["蝶沙"],"tier":"auto","by":"user","updated_by":"x"}],"self_name":"我"})");
  const std::string stamp = localStamp(kNow);
  // The existing entry is found by its right, and the new mis-hearing is appended to wrong. The
  // "note" string and the object without right stay in terms and are counted, giving 3.
  EXPECT_EQ(
      s.call(R"({"wrong":"碟沙","right":"碟煞"})"),
      R"({"saved":true,"created":false,"term":{"right":"碟煞","wrong":["蝶沙","碟沙"],"tier":"hint"},)"
      R"("dictionary_terms":3,"note":"Applies to the next processed meeting; existing )"
      R"(meetings are not rewritten"})");
  // The same mis-hearing again leaves the list as it is but still sets tier and stamp;
  // the file is replaced by a rename, never rewritten in place.
  struct stat before {};
  ASSERT_EQ(::stat((s.home.path() / "dictionary.json").c_str(), &before), 0);
  EXPECT_EQ(
      s.call(R"({"wrong":"碟沙","right":"碟煞","tier":"auto"})"),
      R"({"saved":true,"created":false,"term":{"right":"碟煞","wrong":["蝶沙","碟沙"],"tier":"auto"},)"
      R"("dictionary_terms":3,"note":"Applies to the next processed meeting; existing )"
      R"(meetings are not rewritten"})");
  struct stat after {};
  ASSERT_EQ(::stat((s.home.path() / "dictionary.json").c_str(), &after), 0);
  // A new inode shows the file was replaced by a rename rather than rewritten in place.
  EXPECT_NE(before.st_ino, after.st_ino);
  const JSON written = parseJSON(s.dictionary()).value();
  // Top-level key order is kept as it was.
  EXPECT_EQ(written.asObject()->keys(), (std::vector<std::string>{"extra", "terms", "self_name"}));
  const JSONArray& terms = *written.asObject()->arrayValue("terms");
  ASSERT_EQ(terms.size(), 3u);
  EXPECT_EQ(terms[0], JSON("note"));
  // Unknown members such as "by" stay, updated_by is overwritten, and updated_at is added at the
  // end because it was absent.
  EXPECT_EQ(
      writeJSON(terms[2]),
      R"({"right":"碟煞","wrong":["蝶沙","碟沙"],"tier":"auto","by":"user","updated_by":"mcp:me",)"
      R"("updated_at":")" +
          stamp + R"("})");
}

TEST(AddTerm, TermsThatAreNotAListStartOver) {
  TermsServer s;
  s.home.write("dictionary.json", R"({"terms":"broken"})");
  // terms that are not an array are replaced by a fresh list holding only the new entry.
  EXPECT_NE(s.call(R"({"wrong":"x y","right":"xy z"})").find(R"("dictionary_terms":1)"),
            std::string::npos);
  const JSON written = parseJSON(s.dictionary()).value();
  EXPECT_EQ(written.asObject()->arrayValue("terms")->size(), 1u);
  // A 60-character wrong is accepted, since only right is limited, and a 49-character right is
  // just under the limit.
  EXPECT_NE(s.call(R"({"wrong":")" + std::string(60, 'w') + R"(","right":")" +
                   std::string(49, 'r') + R"("})")
                .find(R"("created":true)"),
            std::string::npos);
}

// A file that is not JSON, an array or an empty file is refused, naming the path, and left byte
// for byte as it was.
TEST(AddTerm, ABrokenWordListIsRefusedAndLeftUntouched) {
  struct Case {
    const char* name;
    std::string content;
  };
  for (const Case& c : {Case{"not JSON", "{\"terms\": [ oops"}, Case{"an array", "[1,2]"},
                        Case{"empty file", ""}}) {
    SCOPED_TRACE(c.name);
    TermsServer s;
    s.home.write("dictionary.json", c.content);
    EXPECT_EQ(s.call(R"({"wrong":"蝶沙","right":"碟煞"})"),
              refusal((s.home.path() / "dictionary.json").string() +
                      " is not a JSON object; it was left unchanged. Fix it or move it aside, "
                      "then call add_term again"));
    EXPECT_EQ(s.dictionary(), c.content);
  }
}

TEST(AddTerm, AChangeMadeWhileAddingIsKept) {
  TermsServer s;
  s.home.write("dictionary.json", R"({"terms":[]})");
  int writes = 0;
  // beforeWrite runs before each write attempt. Here the file changes only before the first one,
  // so the retry must merge in the other program's term, which is why it comes first.
  s.terms->beforeWrite = [&] {
    if (writes++ == 0) {
      s.home.write("dictionary.json", R"({"terms":[{"right":"押金","wrong":["壓金"]}]})");
    }
  };
  EXPECT_NE(s.call(R"({"wrong":"蝶沙","right":"碟煞"})").find(R"("dictionary_terms":2)"),
            std::string::npos);
  const JSON written = parseJSON(s.dictionary()).value();
  const JSONArray& terms = *written.asObject()->arrayValue("terms");
  ASSERT_EQ(terms.size(), 2u);
  EXPECT_EQ(terms[0].asObject()->stringValue("right"), "押金");
  EXPECT_EQ(terms[1].asObject()->stringValue("right"), "碟煞");

  // A file that changes at every attempt is never overwritten.
  int n = 0;
  // The file changes before every attempt. The final {"n":3} shows three attempts were made before
  // giving up without writing.
  s.terms->beforeWrite = [&] {
    s.home.write("dictionary.json", "{\"n\":" + std::to_string(++n) + "}");
  };
  EXPECT_EQ(s.call(R"({"wrong":"a b","right":"abc"})"),
            refusal((s.home.path() / "dictionary.json").string() +
                    " kept changing while the term was being added; nothing was written. Call "
                    "add_term again"));
  EXPECT_EQ(s.dictionary(), "{\"n\":3}");
}

TEST(AddTerm, AWordListLockedElsewhereAnswersWithinItsBoundAndSavesNothing) {
  TermsServer s;
  s.home.write("dictionary.json", R"({"terms":[]})");
  // lockWait bounds how long add_term waits for a lock held elsewhere.
  s.terms->lockWait = std::chrono::milliseconds(200);
  const std::filesystem::path lock = s.home.path() / "dictionary.json.lock";
  LockHolder holder(lock);
  std::future<std::string> answer =
      std::async(std::launch::async, [&] { return s.call(R"({"wrong":"蝶沙","right":"碟煞"})"); });
  // The call runs on another thread, with a ten-second guard so a wait without bound fails instead
  // of hanging the test.
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Releasing the lock and waiting lets the thread finish using s before FAIL returns from the
    // test.
    holder.release();
    answer.wait();
    FAIL() << "add_term waited on the lock without bound";
  }
  EXPECT_EQ(answer.get(), refusal(lock.string() +
                                  " is held by another program that is changing the word list; "
                                  "the word was not saved. Next step: call add_term again in a "
                                  "moment"));
  EXPECT_EQ(s.dictionary(), R"({"terms":[]})");

  holder.release();
  // Once the lock is free, the same call saves.
  EXPECT_NE(s.call(R"({"wrong":"蝶沙","right":"碟煞"})").find(R"("saved":true)"), std::string::npos);
}

// The word list is a symbolic link, absolute in one case and relative in the other. After a save
// the link must still be a link, its target must hold the new term, and no temporary may be left
// in the target's folder.
TEST(AddTerm, ALinkedWordListStaysALinkAndItsTargetIsReplaced) {
  for (const bool relative : {false, true}) {
    SCOPED_TRACE(relative ? "relative link" : "absolute link");
    TermsServer s;
    const std::filesystem::path dotfiles = s.home.path() / "dotfiles";
    std::filesystem::create_directories(dotfiles);
    writeFile(dotfiles / "dictionary.json", R"({"terms":[],"speakers":[]})");
    const std::filesystem::path link = s.home.path() / "dictionary.json";
    // A relative target resolves against the link's own folder, here the home.
    std::filesystem::create_symlink(
        relative ? std::filesystem::path("dotfiles/dictionary.json") : dotfiles / "dictionary.json",
        link);
    EXPECT_NE(s.call(R"({"wrong":"蝶沙","right":"碟煞"})").find(R"("saved":true)"),
              std::string::npos);
    ASSERT_TRUE(std::filesystem::is_symlink(link)) << "the link was replaced by a plain file";
    const JSON written = parseJSON(readFile(dotfiles / "dictionary.json")).value();
    EXPECT_EQ(written.asObject()->arrayValue("terms")->size(), 1u);
    for (const auto& entry : std::filesystem::directory_iterator(dotfiles)) {
      EXPECT_EQ(entry.path().filename(), "dictionary.json") << "a temporary was left behind";
    }
  }
}

}  // namespace
}  // namespace velto
