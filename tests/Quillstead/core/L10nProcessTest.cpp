// Localisation's choice of bundle and language, run in child processes because it is made once
// per process. Each case copies the probe executable into a crafted folder layout and runs it
// with a clean environment.
#include <gtest/gtest.h>

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Every probe looks up this key, and every table a layout writes holds only this key. The TEXT
// line therefore shows which table answered, or shows the key itself when no table matched.
const char* kKey = "Good morning";

// A throwaway folder tree under the system temp folder, removed with everything in it when the
// object goes out of scope; errors while removing it are ignored.
class Layout {
 public:
  Layout() {
    gchar* made = g_dir_make_tmp("quill-l10n-run-XXXXXX", nullptr);
    // The canonical path is kept so paths built from root() compare equal to the absolute paths
    // the probe prints, even if the temp folder is reached through a symlink.
    root_ = fs::canonical(made);
    g_free(made);
  }
  ~Layout() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

  // A table with one entry for kKey, saying which table it came from.
  void table(const fs::path& folder, const std::string& language, const std::string& text) {
    // The folder is relative to the root, and the table sits in a <language>.lproj folder inside
    // it.
    const fs::path file = root_ / folder / (language + ".lproj") / "Localizable.strings";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "\"" << kKey << "\" = \"" << text << "\";\n";
  }
  void folder(const fs::path& folder) { fs::create_directories(root_ / folder); }

  // The probe is copied rather than linked, so it runs from the folder the layout made; the
  // expected BUNDLE lines are built from that folder.
  fs::path installProbe(const fs::path& folder) {
    const fs::path target = root_ / folder / "probe";
    fs::create_directories(target.parent_path());
    fs::copy_file(QUILL_L10N_PROBE, target);
    return target;
  }

 private:
  fs::path root_;
};

struct ProbeRun {
  std::map<std::string, std::string> lines;  // BUNDLE, TAG, TEXT
  std::string err;
};

// Runs the probe synchronously with only the given environment and kKey as its one argument.
// Standard output is split into a map from each line's first word to the rest of the line;
// standard error is kept whole.
ProbeRun run(const fs::path& probe, const std::vector<std::string>& env) {
  // The arrays end in nullptr as g_spawn_sync requires; the const_cast only meets its non-const
  // signature.
  std::vector<gchar*> argv{const_cast<gchar*>(probe.c_str()), const_cast<gchar*>(kKey), nullptr};
  std::vector<gchar*> envp;
  for (const auto& e : env) envp.push_back(const_cast<gchar*>(e.c_str()));
  envp.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  // The environment array replaces the child's environment instead of adding to it, so no locale
  // variable of the test runner reaches a case.
  const bool spawned = g_spawn_sync(nullptr, argv.data(), envp.data(), G_SPAWN_DEFAULT, nullptr,
                                    nullptr, &out, &err, &status, &error);
  EXPECT_TRUE(spawned) << (error ? error->message : "");
  if (error) g_error_free(error);
  // A nonzero exit fails the case, but whatever the probe printed is still parsed.
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr));
  ProbeRun result;
  result.err = err ? err : "";
  std::string text = out ? out : "";
  g_free(out);
  g_free(err);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const auto space = line.find(' ');
    // A line with no space is dropped, and a later line with the same first word overwrites an
    // earlier one.
    if (space != std::string::npos) result.lines[line.substr(0, space)] = line.substr(space + 1);
    // When the last line has no newline, end equals the size, so start moves past it and the loop
    // ends.
    start = end + 1;
  }
  return result;
}

// The resource bundle's folder name, created beside or inside the probe's folder.
const std::string kBundle = "Quillstead_Quillstead.bundle";

// Tables in the probe's own folder are used ahead of a resource bundle beside it, with nothing on
// standard error; a locale without a table falls back to en.
TEST(L10nProcess, MainBundleWithTablesIsUsedSilently) {
  Layout layout;
  layout.table("app/bin", "en", "Good morning (main)");
  layout.table("app/bin", "ja", "おはよう (main)");
  layout.table("app/" + kBundle, "ja", "おはよう (outer)");
  const fs::path probe = layout.installProbe("app/bin");

  struct Case {
    const char* name;
    std::vector<std::string> env;
    std::string text, tag;
  };
  for (const Case& c : {
           Case{"Japanese locale", {"LANG=ja_JP.UTF-8"}, "おはよう (main)", "ja"},
           Case{"unmatched locale falls back to English",
                {"LANG=fr_FR.UTF-8"},
                "Good morning (main)",
                "en"},
       }) {
    SCOPED_TRACE(c.name);
    const ProbeRun r = run(probe, c.env);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.lines.at("BUNDLE"), (layout.root() / "app/bin").string());
    EXPECT_EQ(r.lines.at("TEXT"), c.text);
    EXPECT_EQ(r.lines.at("TAG"), c.tag);
  }
}

// With the probe in usr/bin, the tables in usr/share/quillstead are found.
TEST(L10nProcess, InstalledLayoutUsesShareQuillstead) {
  Layout layout;
  layout.table("usr/share/quillstead", "es", "Buenos días");
  layout.table("usr/share/quillstead", "en", "Good morning");
  const ProbeRun r = run(layout.installProbe("usr/bin"), {"LANG=es_ES.UTF-8"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.lines.at("BUNDLE"), (layout.root() / "usr/share/quillstead").string());
  EXPECT_EQ(r.lines.at("TEXT"), "Buenos días");
  EXPECT_EQ(r.lines.at("TAG"), "es");
}

// The bundle beside the probe's folder is chosen whenever it exists; the one inside is used only
// when the outer one is absent.
TEST(L10nProcess, ResourceBundleBesideTheCodeFolderWinsOverTheOneInside) {
  struct Case {
    const char* name;
    bool outer, inner;
    std::string bundle, text;
  };
  for (const Case& c : {
           Case{"only beside", true, false, "app/" + kBundle, "outer"},
           Case{"both", true, true, "app/" + kBundle, "outer"},
           Case{"only inside", false, true, "app/bin/" + kBundle, "inner"},
       }) {
    SCOPED_TRACE(c.name);
    Layout layout;
    if (c.outer) layout.table("app/" + kBundle, "en", "outer");
    if (c.inner) layout.table("app/bin/" + kBundle, "en", "inner");
    const ProbeRun r = run(layout.installProbe("app/bin"), {"LANG=en_US.UTF-8"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.lines.at("BUNDLE"), (layout.root() / c.bundle).string());
    EXPECT_EQ(r.lines.at("TEXT"), c.text);
    EXPECT_EQ(r.lines.at("TAG"), "en");
  }
}

TEST(L10nProcess, EmptyResourceBundleStillCountsAndShowsKeys) {
  // The bundle folder is taken as it is; nothing checks that it holds tables.
  Layout layout;
  layout.folder("app/" + kBundle);
  layout.table("app/bin/" + kBundle, "en", "inner");
  const ProbeRun r = run(layout.installProbe("app/bin"), {"LANG=en_US.UTF-8"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.lines.at("BUNDLE"), (layout.root() / "app" / kBundle).string());
  EXPECT_EQ(r.lines.at("TEXT"), kKey);
  EXPECT_EQ(r.lines.at("TAG"), "en");
}

// The pinned language leads the app's languages, which notices choose from, whatever the locale
// says; a pin the app has no table for leaves them to the locale.
TEST(L10nProcess, PinnedLanguage) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
    std::string bundleSuffix, text, tag, languages, err;
  };
  // The last two cases show that a pin with no matching folder, even an empty one, leaves the
  // bundle root as BUNDLE and writes one L10N_UNKNOWN line.
  const std::string base = "app/" + kBundle;
  // LANGUAGES lists the pin first and then the locale's language, its underscore turned into a
  // hyphen; a C locale, or no locale at all, adds nothing after the pin.
  for (const Case& c : {
           Case{"matched ignoring case, tag keeps the variable's letters",
                {"VELTO_LANG=zh-hant", "LANG=ja_JP.UTF-8"},
                base + "/zh-Hant.lproj",
                "早安 (Hant)",
                "zh-hant",
                "zh-hant,ja-JP",
                ""},
           Case{"exact",
                {"VELTO_LANG=ja", "LANG=es_ES.UTF-8"},
                base + "/ja.lproj",
                "おはよう",
                "ja",
                "ja,es-ES",
                ""},
           Case{"C locale",
                {"VELTO_LANG=es", "LANG=C.UTF-8"},
                base + "/es.lproj",
                "Buenos días",
                "es",
                "es",
                ""},
           Case{"no locale at all",
                {"VELTO_LANG=ja"},
                base + "/ja.lproj",
                "おはよう",
                "ja",
                "ja",
                ""},
           Case{
               "unknown language",
               {"VELTO_LANG=fr", "LANG=es_ES.UTF-8"},
               base,
               "Buenos días",
               "es",
               "es-ES",
               "L10N_UNKNOWN VELTO_LANG=fr has no lproj in {base}; using the desktop's language\n"},
           Case{"present but empty",
                {"VELTO_LANG=", "LANG=ja_JP.UTF-8"},
                base,
                "おはよう",
                "ja",
                "ja-JP",
                "L10N_UNKNOWN VELTO_LANG= has no lproj in {base}; using the desktop's language\n"},
       }) {
    SCOPED_TRACE(c.name);
    Layout layout;
    layout.table(base, "en", "Good morning");
    layout.table(base, "es", "Buenos días");
    layout.table(base, "ja", "おはよう");
    layout.table(base, "zh-Hant", "早安 (Hant)");
    const ProbeRun r = run(layout.installProbe("app/bin"), c.env);
    std::string err = c.err;
    // The expected message holds a {base} marker because the layout's root is only known once the
    // case runs; six is the marker's length.
    if (auto at = err.find("{base}"); at != std::string::npos) {
      err.replace(at, 6, (layout.root() / base).string());
    }
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.lines.at("BUNDLE"), (layout.root() / c.bundleSuffix).string());
    EXPECT_EQ(r.lines.at("TEXT"), c.text);
    EXPECT_EQ(r.lines.at("TAG"), c.tag);
    EXPECT_EQ(r.lines.at("LANGUAGES"), c.languages);
  }
}

TEST(L10nProcess, NoTablesAnywhere) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
    std::string err;
  };
  for (const Case& c : {
           Case{"not pinned",
                {"LANG=ja_JP.UTF-8"},
                "L10N_MISSING no Localizable.strings in {main}; showing English keys\n"},
           Case{"pinned too",
                {"VELTO_LANG=ja"},
                "L10N_MISSING no Localizable.strings in {main}; showing English keys\n"
                "L10N_UNKNOWN VELTO_LANG=ja has no lproj in {main}; using the desktop's language\n"},
       }) {
    SCOPED_TRACE(c.name);
    Layout layout;
    const fs::path probe = layout.installProbe("app/bin");
    const ProbeRun r = run(probe, c.env);
    std::string err = c.err;
    // Both lines can hold the marker, so every occurrence is replaced, searching from the start
    // each time.
    for (auto at = err.find("{main}"); at != std::string::npos; at = err.find("{main}")) {
      err.replace(at, 6, probe.parent_path().string());
    }
    EXPECT_EQ(r.err, err);
    // With no tables anywhere, the probe's own folder is reported as the bundle, the key is shown
    // as the text, and the tag is en.
    EXPECT_EQ(r.lines.at("BUNDLE"), probe.parent_path().string());
    EXPECT_EQ(r.lines.at("TEXT"), kKey);
    EXPECT_EQ(r.lines.at("TAG"), "en");
  }
}

}  // namespace
