// SPDX-License-Identifier: MIT
// The messages in the user's language: the built program in the locales of
// its catalogues and in one it has none for, the template against the
// messages of the code, and each catalogue complete.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>

#include "images.h"
#include "locales.h"
#include "run-tool.h"

namespace {

const std::string PO_DIR = VEREZOVIVURAVOD_SOURCE_DIR "/po";
const std::string TEMPLATE = PO_DIR + "/verezovivuravod.pot";

// The options with the program pointed at the build tree's catalogues.
RunOptions with_catalogues(RunOptions options) {
  options.environment.push_back("VEREZOVIVURAVOD_LOCALEDIR=" VEREZOVIVURAVOD_BUILD_DIR "/locale");
  return options;
}

// The languages of po/LINGUAS.
std::vector<std::string> languages() {
  std::vector<std::string> languages;
  std::ifstream list(PO_DIR + "/LINGUAS");
  for (std::string line; std::getline(list, line);)
    if (!line.empty() && line[0] != '#') languages.push_back(line);
  return languages;
}

// A theme directory that lacks index.theme.
struct ThemeWithoutIndex {
  TempDir dir;
  const std::string path = dir / "theme";
  ThemeWithoutIndex() { make_dirs(path); }
};

// The German message of a theme without index.theme, its path in the quotes
// given.
std::string german_missing_index(const std::string& path, const char* open, const char* close) {
  return "Keine Indexdatei des Themas in " + std::string(open) + path + close +
         ".\nWenn Sie hier wirklich einen Symbol-Cache anlegen wollen, verwenden Sie "
         "--ignore-theme-index.\n";
}

TEST(Translation, FailureAndHelpInGerman) {
  TempDir locales;
  std::optional<RunOptions> german = run_in_locale(locales, "de_DE", "UTF-8");
  if (!german) GTEST_SKIP() << "no de_DE.UTF-8 locale, and localedef cannot make one";
  ThemeWithoutIndex theme;
  RunResult run = run_tool({theme.path}, with_catalogues(*german));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, tool_message(german_missing_index(theme.path, "„", "“")));

  RunResult help = run_tool({"--help"}, with_catalogues(*german));
  EXPECT_EQ(help.status, 0);
  // GLib's own texts are German only where its catalogues are installed.
  for (const char* line :
       {"-f, --force                  Einen vorhandenen Cache überschreiben, auch wenn er aktuell "
        "ist",
        "-c, --source=NAME            Eine C-Header-Datei ausgeben",
        "-j, --jobs=N                 N Threads verwenden (Vorgabe: VEREZOVIVURAVOD_JOBS oder "
        "einer je Prozessor)"})
    EXPECT_NE(help.out.find(line), std::string::npos) << line << "\n" << help.out;
}

// In a German locale whose set is ISO-8859-1, the umlauts of the messages and
// of the help come out as that set's bytes, the German quotes that it lacks
// as ASCII ones.
TEST(Translation, UmlautsInALatin1Locale) {
  TempDir locales;
  std::optional<RunOptions> latin1 = run_in_locale(locales, "de_DE", "ISO-8859-1");
  if (!latin1) GTEST_SKIP() << "no de_DE.ISO-8859-1 locale, and localedef cannot make one";
  ThemeWithoutIndex missing;
  RunResult run = run_tool({missing.path}, with_catalogues(*latin1));
  EXPECT_EQ(run.err, tool_message(german_missing_index(missing.path, "\"", "\"")));
  // A name with a space makes the generated cache invalid.
  TempTheme theme;
  theme.add("16x16/apps/my clock.png");
  RunResult invalid = run_tool({theme.path()}, with_catalogues(*latin1));
  EXPECT_EQ(invalid.status, 1);
  EXPECT_NE(invalid.err.find(tool_message("Der erzeugte Cache war ung\xfcltig.\n")),
            std::string::npos)
      << invalid.err;

  RunResult help = run_tool({"--help"}, with_catalogues(*latin1));
  EXPECT_NE(help.out.find("Einen vorhandenen Cache \xfc" "berschreiben"), std::string::npos)
      << help.out;
  EXPECT_NE(help.out.find("Nicht pr\xfc" "fen, ob index.theme vorhanden ist"), std::string::npos);
  EXPECT_EQ(help.out.find('?'), std::string::npos) << help.out;
}

// A language without a catalogue gets English throughout, GLib's parts of
// the help included, which GLib has translated for all of these, rather
// than a mixture.
TEST(Translation, UnknownLanguageGivesEnglish) {
  std::string unknown;
  for (const char* locale : {"it_IT", "nl_NL", "pl_PL", "pt_BR"}) {
    const std::vector<std::string> known = languages();
    if (std::find(known.begin(), known.end(), std::string(locale, 2)) == known.end()) {
      unknown = locale;
      break;
    }
  }
  ASSERT_NE(unknown, "") << "every language here has a catalogue: name another";
  TempDir locales;
  std::optional<RunOptions> locale = run_in_locale(locales, unknown, "UTF-8");
  if (!locale) GTEST_SKIP() << "no " << unknown << ".UTF-8 locale, and localedef cannot make one";
  ThemeWithoutIndex theme;
  RunResult run = run_tool({theme.path}, with_catalogues(*locale));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, tool_message(no_theme_index(theme.path)));

  RunResult help = run_tool({"--help"}, with_catalogues(*locale));
  EXPECT_EQ(help.out.rfind("Usage:\n  verezovivuravod [OPTION…] ICONPATH…\n", 0), 0) << help.out;
  EXPECT_NE(help.out.find("-f, --force                  Overwrite an existing cache, even if up to "
                          "date"),
            std::string::npos);
}

// Each catalogue is found, counts in its language's plural forms (French
// takes 0 as singular), and where the locale's set is ASCII its quotes and
// no-break spaces come out as ASCII ones.
TEST(Translation, EachLanguage) {
  TempDir locales;
  std::optional<RunOptions> german = run_in_locale(locales, "de_DE", "UTF-8");
  if (!german) GTEST_SKIP() << "no de_DE.UTF-8 locale, and localedef cannot make one";
  TempTheme theme;
  theme.add("index.theme", theme_index({"16x16/apps"}));
  theme.add("16x16/apps/a.png", png_image(16, 16, true));
  ThemeWithoutIndex missing;
  const struct {
    const char* language;
    std::string check_summary;
    std::string ascii_missing_index;
  } cases[] = {
      {"de", "0 Fehler, 0 Warnungen", german_missing_index(missing.path, "\"", "\"")},
      {"fr", "0 erreur, 0 avertissement",
       "Aucun fichier d'index de th?me dans \" " + missing.path +
           " \".\nSi vous voulez vraiment cr?er un cache d'ic?nes ici, utilisez "
           "--ignore-theme-index.\n"},
      {"es", "0 errores, 0 avisos",
       "No hay ning?n archivo de ?ndice del tema en \"" + missing.path +
           "\".\nSi de verdad quiere crear aqu? una cach? de iconos, use "
           "--ignore-theme-index.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    RunOptions options = with_catalogues(*german);
    options.environment.insert(options.environment.begin(), std::string("LANGUAGE=") + c.language);
    RunResult check = run_tool({"--check", theme.path()}, options);
    EXPECT_EQ(check.out, theme.path() + ": " + c.check_summary + "\n");

    // The messages in the German locale's language, the characters in ASCII.
    options.environment.insert(options.environment.begin(),
                               {"LC_ALL=", "LC_MESSAGES=de_DE.UTF-8", "LC_CTYPE=C"});
    RunResult run = run_tool({missing.path}, options);
    EXPECT_EQ(run.err, tool_message(c.ascii_missing_index));
  }
}

// One message of a PO file; each string as it is written between quotes,
// its lines joined.
struct PoMessage {
  std::string context, id, plural;
  std::vector<std::string> translations;
  // What tells it from every other message of a catalogue.
  std::string key() const {
    return (context.empty() ? "" : "msgctxt \"" + context + "\" ") + "msgid \"" + id + "\"" +
           (plural.empty() ? "" : " msgid_plural \"" + plural + "\"");
  }
};

// The messages of the PO file at path, without its header and the messages
// it keeps only as obsolete.
std::vector<PoMessage> read_po(const std::string& path) {
  std::vector<PoMessage> messages;
  std::ifstream file(path);
  std::string* field = nullptr;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') {
      field = nullptr;
      continue;
    }
    const std::string text = line.substr(line.find('"') + 1, line.rfind('"') - line.find('"') - 1);
    const std::string keyword = line.substr(0, line.find(' '));
    if (keyword == "msgctxt" ||
        (keyword == "msgid" && (messages.empty() || !messages.back().translations.empty())))
      messages.emplace_back();
    if (messages.empty()) continue;
    PoMessage& message = messages.back();
    if (line[0] == '"') {
      if (field) *field += text;
      continue;
    }
    field = keyword == "msgctxt"                 ? &message.context
            : keyword == "msgid"                 ? &message.id
            : keyword == "msgid_plural"          ? &message.plural
            : keyword.rfind("msgstr", 0) == 0 ? &message.translations.emplace_back()
                                                 : nullptr;
    if (field) *field = text;
  }
  messages.erase(std::remove_if(messages.begin(), messages.end(),
                                [](const PoMessage& m) { return m.id.empty(); }),
                 messages.end());
  return messages;
}

// The messages of one file that the other lacks, one line each.
std::string lacking(const std::vector<PoMessage>& have, const std::vector<PoMessage>& lack) {
  std::set<std::string> keys;
  for (const PoMessage& message : lack) keys.insert(message.key());
  std::string missing;
  for (const PoMessage& message : have)
    if (!keys.count(message.key())) missing += message.key() + "\n";
  return missing;
}

// The committed template holds exactly the messages that the code marks: a
// message added or changed in the code and one that it dropped both fail,
// until the template is refreshed (cmake --build build --target update-po).
TEST(Translation, TemplateHoldsTheMessagesOfTheCode) {
  TempDir dir;
  const std::string fresh = dir / "verezovivuravod.pot";
  RunResult made = run_command({VEREZOVIVURAVOD_CMAKE, "-DSOURCE_DIR=" VEREZOVIVURAVOD_SOURCE_DIR,
                                "-DXGETTEXT=" XGETTEXT, "-DVERSION=0", "-DOUTPUT=" + fresh, "-P",
                                PO_DIR + "/template.cmake"});
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  const std::vector<PoMessage> code = read_po(fresh), committed = read_po(TEMPLATE);
  EXPECT_GT(code.size(), 50u);
  EXPECT_EQ(lacking(code, committed), "") << "the template lacks these messages of the code";
  EXPECT_EQ(lacking(committed, code), "") << "the template keeps these, which the code lost";
}

// Whether text holds a quotation mark that its language does not use, such
// as the English ones that come to mind: German quotes „so“, French ones
// « so » with no-break spaces, Spanish ones «so». A language without rules
// here may use any.
bool holds_foreign_quotes(const std::string& language, std::string text) {
  static const std::map<std::string, std::vector<std::string>> FOREIGN = {
      {"de", {"”", "«", "»"}},
      {"fr", {"“", "”", "„", "«", "»"}},  // once the spaced ones are taken out
      {"es", {"“", "”", "„", "« ", " »", "«\u00a0", "\u00a0»"}},
  };
  if (language == "fr")
    for (const std::string spaced : {"«\u00a0", "\u00a0»"})
      for (size_t at; (at = text.find(spaced)) != std::string::npos;) text.erase(at, spaced.size());
  const auto rules = FOREIGN.find(language);
  if (rules == FOREIGN.end()) return false;
  return std::any_of(rules->second.begin(), rules->second.end(),
                     [&](const std::string& mark) { return text.find(mark) != std::string::npos; });
}

// Every catalogue of LINGUAS holds the messages of the template and
// translates each, none of them fuzzy, with the placeholders of the message
// and its language's own quotation marks.
TEST(Translation, CataloguesAreComplete) {
  const std::vector<std::string> listed = languages();
  for (const char* language : {"de", "es", "fr"})
    EXPECT_NE(std::find(listed.begin(), listed.end(), language), listed.end()) << language;
  for (const auto& entry : std::filesystem::directory_iterator(PO_DIR)) {
    if (entry.path().extension() != ".po") continue;
    EXPECT_NE(std::find(listed.begin(), listed.end(), entry.path().stem()), listed.end())
        << entry.path() << " is not in LINGUAS";
  }
  for (size_t i = 0; i < listed.size(); i++) {
    const std::string catalogue = PO_DIR + "/" + listed[i] + ".po";
    SCOPED_TRACE(catalogue);
    RunResult statistics =
        run_command({MSGFMT, "--check", "--statistics", "-o", "/dev/null", catalogue});
    EXPECT_EQ(statistics.status, 0) << statistics.err;
    EXPECT_TRUE(std::regex_match(statistics.err, std::regex("[0-9]+ translated messages\\.\n")))
        << statistics.err;
    const std::vector<PoMessage> messages = read_po(catalogue), wanted = read_po(TEMPLATE);
    EXPECT_EQ(lacking(wanted, messages), "") << "not merged from the template";
    EXPECT_EQ(lacking(messages, wanted), "") << "not merged from the template";
    for (const PoMessage& message : messages)
      for (const std::string& text : message.translations)
        EXPECT_FALSE(holds_foreign_quotes(listed[i], text)) << text;
  }
}

}  // namespace
