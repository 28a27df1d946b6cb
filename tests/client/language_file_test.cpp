/*
 * Tests the language-file readers against INI text written into a temporary client folder: plain
 * key splitting and trimming, message lookup, start/stop caption fallbacks, form-section parsing,
 * discovery of language files, and the shipped English file. The fixture gives each test a fresh
 * folder with a Language subfolder and a Client rooted there, and Write replaces one file in that
 * subfolder. Tests rewrite the same file between reads, so each expectation also requires the
 * readers to return the file's current contents rather than an earlier copy.
 */
#include "client/language_file.h"

#include "client/client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace mv {
namespace {

namespace fs = std::filesystem;

class LanguageFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/mv-language-XXXXXX";
        // mkdtemp fills in the XXXXXX in place and returns the folder name; the trailing slash
        // matters because the tests build paths by plain concatenation, such as folder +
        // "Language/".
        folder = std::string(mkdtemp(pattern)) + "/";
        fs::create_directory(folder + "Language");
        client = std::make_unique<Client>(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    // Opened in binary mode so the line ends given by the test (CR LF, LF or CR) reach the file
    // unchanged; the returned path is what the readers take.
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = folder + "Language/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    std::string folder;
    std::unique_ptr<Client> client;
};

TEST(SplitAtFirst, PutsTheRestFirstAndThePartBeforeSecond) {
    struct Case {
        const char* text;
        std::vector<std::string> list;
    };
    const Case cases[] = {
        {"Button1.Caption=Go", {"Go", "Button1.Caption"}},
        {"a=b=c", {"b=c", "a"}},
        {"=value", {"value", ""}},
        {"key=", {"", "key"}},
        {"no separator", {"no separator"}},
        {"", {""}},
    };
    // The list starts non-empty and is reused across all cases, so each call must replace the
    // whole list rather than append; "no separator" yields exactly one element.
    std::vector<std::string> list{"left over"};
    for (const Case& k : cases) {
        SplitAtFirst(k.text, "=", list);
        EXPECT_EQ(list, k.list) << k.text;
    }
    // The separator may be longer than one character; only its first occurrence splits, so
    // "a||b||c" gives {"b||c", "a"}.
    SplitAtFirst("a||b||c", "||", list);
    EXPECT_EQ(list, (std::vector<std::string>{"b||c", "a"}));
}

TEST(TrimText, CutsBlanksAndControlCharactersAtBothEnds) {
    // Leading and trailing blanks, tabs and control bytes such as \x01 and \x1f are removed, while
    // the blank inside "a b" stays.
    EXPECT_EQ(TrimText(" \t\x01 a b \r\n\x1f"), "a b");
    EXPECT_EQ(TrimText(" \t "), "");
    EXPECT_EQ(TrimText("x"), "x");
}

// Language files come with CR LF, LF or CR alone as their line ends.
TEST_F(LanguageFileTest, MessageTextsAreReadAtEveryUse) {
    client->LanguageFile = "mvTest.ini";
    for (const std::string eol : {"\r\n", "\n", "\r"}) {
        SCOPED_TRACE(::testing::PrintToString(eol));
        const std::string path = Write("mvTest.ini", "[messages]" + eol + " M01 = Connected \"OK\" " + eol +
                                                         "m02='  spaced  '" + eol + "[Other]" + eol + "m03=no" + eol);
        // Section and key match regardless of case, since [messages] and M01 are found by "m01".
        // The line's outer blanks are trimmed, and double quotes inside the text are kept.
        EXPECT_EQ(ReadLanguageText("m01", LanguageFilePath(*client)), "Connected \"OK\"");
        // Enclosing single quotes are removed, and the blanks inside them are kept.
        EXPECT_EQ(ReadLanguageText("m02", path), "  spaced  ");
        // m03 lies under [Other], so the lookup in the messages section finds nothing and returns
        // an empty string.
        EXPECT_EQ(ReadLanguageText("m03", path), "");

        // The file is rewritten under the same path, and the next read must return the new value.
        Write("mvTest.ini", "[Messages]" + eol + "m01=Edited" + eol);
        EXPECT_EQ(ReadLanguageText("m01", path), "Edited");
    }
}

TEST_F(LanguageFileTest, StartButtonCaptionsFallBackWhenTheTextIsEmpty) {
    // No LanguageFile: the path names the folder itself and reads as empty.
    EXPECT_EQ(LanguageFilePath(*client), folder + "Language/");
    // The path names a folder rather than a file, so the read yields an empty string instead of
    // failing.
    EXPECT_EQ(ReadLanguageText("m01", LanguageFilePath(*client)), "");
    EXPECT_EQ(StartAutoCaption(*client), "Start Auto");
    EXPECT_EQ(StopAutoCaption(*client), "Stop Auto");

    client->LanguageFile = "mvMissing.ini";
    EXPECT_EQ(StartAutoCaption(*client), "Start Auto");

    client->LanguageFile = "mvTest.ini";
    // m05 has text, but m06 is present with an empty value, so only the stop caption falls back to
    // its default.
    Write("mvTest.ini", "[Messages]\nm05=Starten\nm06=\n");
    EXPECT_EQ(StartAutoCaption(*client), "Starten");
    EXPECT_EQ(StopAutoCaption(*client), "Stop Auto");
}

TEST_F(LanguageFileTest, FormSectionLinesAreCutAtTheFirstEqualsAndTheFirstPoint) {
    for (const std::string eol : {"\n", "\r\n", "\r"}) {
        SCOPED_TRACE(::testing::PrintToString(eol));
        const std::string path = Write("mvTest.ini",
                                       "[FormMarvolt]" + eol +
                                       " Button1 . Caption = Start " + eol +
                                       "Label1.Caption=a=b" + eol +
                                       ".Caption=Window" + eol +
                                       "Caption=Also window" + eol +
                                       "Label1.Font.Size=20" + eol +
                                       "Label1.Hint=\"  quoted  \"" + eol +
                                       "Label1.Caption=second" + eol +
                                       "[Other]" + eol + "X.Caption=no" + eol);
        // The section name is given in lower case and still matches [FormMarvolt].
        const auto lines = ReadFormSection(path, "formmarvolt");
        std::vector<std::tuple<std::string, std::string, std::string>> got;
        // A key without a point gets an empty component and keeps the whole key as its property.
        // Only the first point splits, so "Font.Size" stays whole. Double quotes are removed and
        // the value inside them is trimmed, giving "quoted".
        for (const auto& l : lines) got.emplace_back(l.component, l.property, l.value);
        const std::vector<std::tuple<std::string, std::string, std::string>> expected{
            {"Button1", "Caption", "Start"},  {"Label1", "Caption", "a=b"},   {"", "Caption", "Window"},
            {"", "Caption", "Also window"},   {"Label1", "Font.Size", "20"},  {"Label1", "Hint", "quoted"},
            // A key given twice is read by name, so its first value counts.
            {"Label1", "Caption", "a=b"},
        };
        EXPECT_EQ(got, expected);
        EXPECT_TRUE(ReadFormSection(path, "FormBasSet").empty());
    }
    // The path names the Language folder itself, so no section can be read and the result is
    // empty.
    EXPECT_TRUE(ReadFormSection(folder + "Language/", "FormMarvolt").empty());
}

TEST_F(LanguageFileTest, LanguageFilesAreMvIniInAnyCaseSortedByName) {
    Write("mvEnglish.ini", "[Info]\nLanguage=English\n");
    Write("MVDEUTSCH.INI", "");
    Write("mv.ini", "");
    Write("other.ini", "");
    Write("mvNotes.txt", "");
    Write("amv.ini", "");
    // "amv.ini", "other.ini" and the .txt file are excluded. The names sort by byte value:
    // capitals come first, and '.' sorts before 'E', so "mv.ini" comes before "mvEnglish.ini".
    EXPECT_EQ(FindLanguageFiles(folder), (std::vector<std::string>{"MVDEUTSCH.INI", "mv.ini", "mvEnglish.ini"}));
    EXPECT_EQ(ReadLanguageCaption(folder + "Language/mvEnglish.ini"), "English");
    EXPECT_EQ(ReadLanguageCaption(folder + "Language/MVDEUTSCH.INI"), "");
    // Without a Language folder the search returns an empty list.
    fs::remove_all(folder + "Language");
    EXPECT_TRUE(FindLanguageFiles(folder).empty());
}

TEST(ShippedLanguageFile, EnglishHasEveryMessageAndOnlyCaptionLines) {
    const std::string path = std::string(MV_SOURCE_DIR) + "/Language/mvEnglish.ini";
    EXPECT_EQ(ReadLanguageCaption(path), "English");
    for (const char* key : {"m00", "m01", "m02", "m03", "m04", "m05", "m06", "f01", "f02", "f03", "f04",
                            "f05", "f06", "f07"})
        EXPECT_FALSE(ReadLanguageText(key, path).empty()) << key;
    EXPECT_EQ(ReadLanguageText("m05", path), "Start Auto");
    EXPECT_EQ(ReadLanguageText("m06", path), "Stop Auto");
    // The number follows the text directly, so the quotes keep its blank.
    EXPECT_TRUE(ReadLanguageText("f06", path).ends_with("set to "));
    EXPECT_TRUE(ReadLanguageText("f07", path).ends_with("set to "));
    const auto lines = ReadFormSection(path, "FormMarvolt");
    ASSERT_FALSE(lines.empty());
    // The first line of the shipped form section is the window's own caption, so its component is
    // empty.
    EXPECT_EQ(lines.front().component, "");
    EXPECT_EQ(lines.front().value, "Marvolt");
    for (const auto& line : lines) EXPECT_EQ(line.property, "Caption") << line.component;
}

} // namespace
} // namespace mv
