/*
 * Tests ClassifyFile, which finds the sender, the receiver and the message type of a transferred
 * file. It tries name rules first, for CN_ zip names and CUS .EAT names, and otherwise reads the
 * content as flat, EDIFACT or XML text. Every case runs twice: once from a file on disk, and once
 * from the same bytes in memory after the file has been removed, so a read of the file would fail.
 * Other tests cover the helpers SplitText, TextLineReader and ReadFirstLine, count through inotify
 * how often a classification opens the file, and check that unreadable paths throw EInOutError.
 */
#include "client/file_classification.h"

#include "client/logs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/inotify.h>
#include <unistd.h>

namespace mv {

// Lets gtest print a failed classification as its three texts.
void PrintTo(const FileClassification& c, std::ostream* out) {
    *out << "{" << c.Sender << " | " << c.Receiver << " | " << c.MessageType << "}";
}

namespace {

namespace fs = std::filesystem;

// Each test gets its own mkdtemp folder, which TearDown removes. Write returns the full path of
// the file it wrote.
class ClassificationTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/mv-classify-XXXXXX";
        folder = std::string(mkdtemp(pattern)) + "/";
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string Write(const std::string& name, const std::string& bytes) {
        std::ofstream(folder + name, std::ios::binary) << bytes;
        return folder + name;
    }

    std::string folder;
};

// Short aliases that keep the case table readable.
constexpr auto Receive = TransferDirection::Receive;
constexpr auto Send = TransferDirection::Send;

struct Case {
    const char* what;
    std::string name;
    // Written under a neutral name, so only the given name's rules apply;
    // none for the name rules, which must not read the file at all.
    std::optional<std::string> content;
    TransferDirection direction;
    FileClassification expected;
};

// A UNA service string put before the EDIFACT samples that need one.
const std::string kUna = "UNA:+.? '";

// For "cn_abc_def_ghi_jkl.zip", the piece after CN_ gives the type "abc(ZIP)", and the piece "ghi"
// is the partner. That partner is the sender on receive and the receiver on send, and "3100" takes
// the other place. Pieces that are missing come out empty. The fixed name takes its first 7
// characters as the sender and the next 7 as the receiver: "cus.eat" is exactly 7 characters, so
// it is all sender and the receiver is empty. The name rules match in any letter case. A flat file
// uses fields 2, 5 and 6 of a first line that starts with "00:". EDIFACT text is looked at only
// within the first 100 characters of UNB: "UNB+" plus 90 x's ends at 94, so "+sender1234" is cut
// to "SENDE". Upper-casing changes only a to z.
const Case kCases[] = {
    // Name rules: no content is read (the file does not even exist).
    {"zip received", "cn_abc_def_ghi_jkl.zip", std::nullopt, Receive, {"ghi", "3100", "abc(ZIP)"}},
    {"zip sent", "cn_abc_def_ghi_jkl.zip", std::nullopt, Send, {"3100", "ghi", "abc(ZIP)"}},
    {"zip, three _", "CN_A_B_C.ZIP", std::nullopt, Receive, {"", "3100", "A(ZIP)"}},
    {"zip, one _", "CN_X.ZIP", std::nullopt, Send, {"3100", "", "(ZIP)"}},
    {"zip, five _", "CN_T_a_P_q_r.Zip", std::nullopt, Receive, {"P", "3100", "T(ZIP)"}},
    {"fixed", "CUS1234ABC5678.EAT", std::nullopt, Receive, {"CUS1234", "ABC5678", "MFT506(FIXED)"}},
    {"fixed, short name", "cus.eat", std::nullopt, Send, {"cus.eat", "", "MFT506(FIXED)"}},
    // Near misses of the name rules go to the content.
    {"CN_ with .EAT", "CN_A_B_C_D.EAT", "00:T:x:9:s:r'", Send, {"S", "R", "T(FLAT)"}},
    {"CUS with .ZIP", "CUS1234567.ZIP", "nothing", Send, {"UNKNOWN", "UNKNOWN", "UNKNOWN"}},
    // Flat files.
    {"flat", "a.txt", "00:cnc102:x:9:abc:def'\r\n01:rest'\r\n", Send, {"ABC", "DEF", "CNC102(FLAT)"}},
    {"flat, five fields", "a.txt", "00:A:B:C:D'", Send, {"D", "UNKNOWN Receiver", "A(FLAT)"}},
    {"flat, two fields", "a.txt", "00:'", Send, {"UNKNOWN Sender", "UNKNOWN Receiver", "(FLAT)"}},
    {"flat, only a to z upper-cased", "a.txt", "00:t\xe9:x:9:s\xe9-1:r'", Send, {"S\xe9-1", "R", "T\xe9(FLAT)"}},
    {"flat marker not on line 1", "a.txt", "\r\n00:A:B:C:D:E'", Send, {"UNKNOWN", "UNKNOWN", "UNKNOWN"}},
    // EDIFACT.
    {"edifact one line", "e.edi", kUna + "UNB+UNOA:2+snd:ZZ+rcv:ZZ+x+1'UNH+1+orders:D:96A:UN'", Send,
     {"SND", "RCV", "ORDERS(EDIFACT)"}},
    {"edifact several lines", "e.edi", kUna + "\r\nUNB+UNOA:2+snd:ZZ+rcv:ZZ+x+1'\r\n\r\nUNH+1+orders:D:96A:UN'\r\n",
     Send, {"SND", "RCV", "ORDERS(EDIFACT)"}},
    {"edifact beginning UNB", "e.edi", "UNB+UNOA:2+snd+rcv+x+1'\nUNH+1+invoic'", Receive,
     {"SND", "RCV", "INVOIC(EDIFACT)"}},
    {"edifact without UNH", "e.edi", kUna + "UNB+UNOA:2+snd:ZZ+rcv:ZZ+x+1'", Send,
     {"SND", "RCV", "UNKNOWN EDIFACT"}},
    {"edifact without UNB", "e.edi", kUna + "\nUNH+1+orders:D:96A:UN'", Send,
     {"UNKNOWN Sender", "UNKNOWN Receiver", "ORDERS(EDIFACT)"}},
    {"edifact empty sender element", "e.edi", "UNB+UNOA:2++rcv'", Send,
     {"UNKNOWN Sender", "RCV", "UNKNOWN EDIFACT"}},
    {"edifact fields past 100 characters", "e.edi", "UNB+" + std::string(96, 'x') + "+snd+rcv'", Send,
     {"UNKNOWN Sender", "UNKNOWN Receiver", "UNKNOWN EDIFACT"}},
    {"edifact field cut at 100 characters", "e.edi", "UNB+" + std::string(90, 'x') + "+sender1234+rcv'", Send,
     {"SENDE", "UNKNOWN Receiver", "UNKNOWN EDIFACT"}},
    {"lower-case una", "e.edi", "una:+.? 'UNB+UNOA:2+snd+rcv'UNH+1+orders'", Send,
     {"UNKNOWN", "UNKNOWN", "UNKNOWN"}},
    // XML.
    {"xml tag order", "m.xml",
     "<?xml version=\"1.0\"?><m><SenderID>a1</SenderID><SenderCode>b2</SenderCode>"
     "<RECEIVER_ID>r</RECEIVER_ID><MSG_TYPE>t</MSG_TYPE><MessageType>u</MessageType></m>",
     Receive, {"B2", "R", "U(XML)"}},
    {"xml value kept untrimmed", "m.xml", "<?xml?><SenderCode> x </SenderCode>", Send,
     {" X ", "UNKNOWN Receiver", "UNKNOWN XML"}},
    {"xml closing tag on the next line", "m.xml",
     "<?xml?>\n<SenderCode>s\n</SenderCode><SenderID>t</SenderID>\n<ReceiverID>r</ReceiverID>\n<MessageType>m", Send,
     {"", "R", "(XML)"}},
    {"xml closing tag first", "m.xml", "<?xml?>\n</ReceiverCode><ReceiverCode>r</ReceiverCode>", Send,
     {"UNKNOWN Sender", "", "UNKNOWN XML"}},
    {"xml tags on their own lines", "m.xml",
     "<?xml version=\"1.0\"?>\r\n<m>\r\n<MSG_TYPE>desadv</MSG_TYPE>\r\n<ReceiverCode>rc</ReceiverCode>\r\n"
     "<SENDER_ID>sc</SENDER_ID>\r\n<SenderCode>later</SenderCode>\r\n</m>\r\n",
     Send, {"SC", "RC", "DESADV(XML)"}},
    // Lines longer than the bound: what lies within it counts, the rest of
    // such a line is passed over.
    {"edifact on one line far past the bound", "e.edi",
     kUna + "UNB+UNOA:2+snd:ZZ+rcv:ZZ+x+1'UNH+1+orders:D:96A:UN'" + std::string(3 * kLineBound, 'x'), Send,
     {"SND", "RCV", "ORDERS(EDIFACT)"}},
    {"xml on one line far past the bound", "m.xml",
     "<?xml?><m><SenderCode>s</SenderCode><ReceiverCode>r</ReceiverCode><MessageType>t</MessageType>" +
         std::string(2 * kLineBound, ' ') + "</m>",
     Receive, {"S", "R", "T(XML)"}},
    {"the line after one cut at the bound", "e.edi",
     "UNB+UNOA:2+snd+rcv+x+1'" + std::string(kLineBound, '\r') + std::string(kLineBound, 'x') + "\r\nUNH+1+orders'",
     Send, {"SND", "RCV", "ORDERS(EDIFACT)"}},
    {"Ctrl+Z past the bound ends the text", "e.edi",
     "UNB+UNOA:2+snd+rcv+x+1'" + std::string(kLineBound, 'x') + "\x1A\nUNH+1+orders'", Send,
     {"SND", "RCV", "UNKNOWN EDIFACT"}},
    {"a segment past the bound is not seen", "e.edi",
     "UNB+UNOA:2+snd+rcv+x+1'" + std::string(kLineBound, 'x') + "UNH+1+orders'\nUNH+1+invoic'", Send,
     {"SND", "RCV", "INVOIC(EDIFACT)"}},
    {"xml declaration past the bound", "m.xml", std::string(kLineBound, ' ') + "<?xml?><SenderCode>s</SenderCode>",
     Send, {"UNKNOWN", "UNKNOWN", "UNKNOWN"}},
    // Text reading.
    {"empty file", "x.txt", "", Send, {"UNKNOWN", "UNKNOWN", "UNKNOWN"}},
    {"lone CR dropped from line 1", "a.txt", "0\r0:T:x:9:s:r'", Send, {"S", "R", "T(FLAT)"}},
    {"Ctrl+Z ends the text", "e.edi", "UNB+UNOA:2+snd+rcv'\x1AUNH+1+orders'", Send,
     {"SND", "RCV", "UNKNOWN EDIFACT"}},
};

// The content is written under the neutral name "content", so only the case's own name can select
// a name rule.
TEST_F(ClassificationTest, NameAndContentRules) {
    for (const Case& c : kCases) {
        const std::string path = folder + "content";
        if (c.content) Write("content", *c.content);
        EXPECT_EQ(ClassifyFile(c.name, path, c.direction), c.expected) << c.what;
        fs::remove(folder + "content");
        // The same bytes in memory, as a download hands them over: the
        // file is not there, so it must not be read.
        const std::string bytes = c.content.value_or("");
        EXPECT_EQ(ClassifyFile(c.name, path, c.direction, &bytes), c.expected) << c.what << ", in memory";
    }
}

// How often ClassifyFile opens the file, as the kernel reports it.
int OpensWhileClassifying(const std::string& path) {
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    // With the closes watched too, no two opens queue back to back, which
    // the kernel would fold into one event.
    inotify_add_watch(watch, path.c_str(), IN_OPEN | IN_CLOSE_NOWRITE);
    ClassifyFile("content", path, TransferDirection::Send);
    int opens = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
        for (char* at = events; at < events + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
            if (reinterpret_cast<inotify_event*>(at)->mask & IN_OPEN) ++opens;
    }
    ::close(watch);
    return opens;
}

// Each file is read once for all three texts, whatever its family: the
// cycles classify every file they move.
TEST_F(ClassificationTest, EachFileIsOpenedOnce) {
    for (const char* content : {"00:T:x:9:s:r'", "UNB+UNOA:2+snd+rcv'\nUNH+1+orders'",
                                "<?xml?>\n<SenderCode>s</SenderCode>", "plain text"}) {
        const std::string path = Write("content", content);
        EXPECT_EQ(OpensWhileClassifying(path), 1) << content;
    }
}

// A missing file and a directory both throw EInOutError, from ClassifyFile and from
// GetFileMessageType alike.
TEST_F(ClassificationTest, UnreadableFileRaisesToTheCaller) {
    EXPECT_THROW(ClassifyFile("gone.edi", folder + "gone.edi", TransferDirection::Send), EInOutError);
    fs::create_directory(folder + "dir.edi");
    EXPECT_THROW(ClassifyFile("dir.edi", folder + "dir.edi", TransferDirection::Receive), EInOutError);
    EXPECT_THROW(GetFileMessageType(folder + "dir.edi"), EInOutError);
}

// Pieces are appended, as the "kept" entry that survives shows. Only an empty text returns false.
// A single trailing quote is dropped, so "a''" gives "a'", while a quote inside a piece is kept. A
// trailing separator adds an empty last piece.
TEST(SplitText, PiecesAndTheFinalQuote) {
    struct SplitCase {
        std::string text;
        char separator;
        bool result;
        std::vector<std::string> pieces;
    } cases[] = {
        {"", ':', false, {}},
        {"abc'", ':', true, {"abc"}},
        {"a:b'", ':', true, {"a", "b"}},
        {"a':b", ':', true, {"a'", "b"}},
        {"a:b:", ':', true, {"a", "b", ""}},
        {"'", ':', true, {""}},
        {"a''", '+', true, {"a'"}},
        {"UNB+x:1++r", '+', true, {"UNB", "x:1", "", "r"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> pieces{"kept"};
        EXPECT_EQ(SplitText(c.text, c.separator, pieces), c.result) << c.text;
        pieces.erase(pieces.begin());
        EXPECT_EQ(pieces, c.pieces) << c.text;
    }
}

// Lines end at LF, and a CR is dropped wherever it stands, so "b\rc" reads as "bc". An empty line
// is returned as an empty line. Ctrl+Z ends the text, so "after" is never returned. The file and
// the in-memory text give the same lines.
TEST_F(ClassificationTest, LineReaderEndsLinesAtLf) {
    const std::string path = Write("lines", "a\r\nb\rc\n\nd\x1A" "after");
    TextLineReader reader(path);
    std::vector<std::string> lines;
    std::string line;
    while (reader.ReadLine(line)) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "bc", "", "d"}));
    const std::string text = "a\r\nb\rc\n\nd\x1A" "after";
    TextLineReader inMemory{std::string_view(text)};
    lines.clear();
    while (inMemory.ReadLine(line)) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "bc", "", "d"}));
    EXPECT_EQ(ReadFirstLine(Write("empty", "")), "");
}

// A line is given up to the bound (CRs dropped before they count); the
// rest of it is passed over, and the next line comes whole.
TEST_F(ClassificationTest, LineReaderCutsALineAtTheBound) {
    const std::string text = std::string(kLineBound - 1, 'a') + "\r\rbc" + std::string(3 * kLineBound, 'd') +
                             "\r\nnext\n" + std::string(kLineBound + 1, 'e') + "\x1A" "after";
    const std::vector<std::string> expected{std::string(kLineBound - 1, 'a') + "b", "next",
                                            std::string(kLineBound, 'e')};
    std::vector<std::string> lines;
    std::string line;
    TextLineReader reader(Write("long", text));
    while (reader.ReadLine(line)) lines.push_back(line);
    EXPECT_TRUE(lines == expected);
    lines.clear();
    TextLineReader inMemory{std::string_view(text)};
    while (inMemory.ReadLine(line)) lines.push_back(line);
    EXPECT_TRUE(lines == expected);
    EXPECT_EQ(ReadFirstLine(folder + "long"), expected[0]);
}

} // namespace
} // namespace mv
