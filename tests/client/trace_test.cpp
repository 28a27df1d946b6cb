// The trace of the FTP control connection: line making, the "<EOL>" rule,
// the password masking, and which targets get a line when.
#include "client/client.h"
#include "client/trace.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

struct TraceView : mv::ClientView {
    std::vector<std::string> trace, screen;
    void AddTraceLine(const std::string& line) override { trace.push_back(line); }
    void AddLogLine(const std::string& line) override { screen.push_back(line); }
};

const std::string kStamp = "2026-12-15 09:30:01";

TEST(TraceLine, HandlerRules) {
    const struct { std::string in, out; } cases[] = {
        // Only the first "<EOL>" goes: two reply lines run together.
        {kStamp + ": Recv: 220-Welcome<EOL>220 Ready<EOL>", kStamp + ": Recv: 220-Welcome220 Ready<EOL>"},
        {kStamp + ": Sent: USER edi<EOL>", kStamp + ": Sent: USER edi"},
        {kStamp + ": Connected.", kStamp + ": Connected."},
        // The password command, as sent and in capitals.
        {kStamp + ": Sent: pass s3cret<EOL>", kStamp + ": Sent: pass ********"},
        {kStamp + ": Sent: PASS s3cret<EOL>", kStamp + ": Sent: pass ********"},
        {kStamp + ": Sent: Pass a: b<EOL>extra", kStamp + ": Sent: pass ********"},
        // A reply that only mentions the word is not the command.
        {kStamp + ": Recv: 230 password ok<EOL>", kStamp + ": Recv: 230 password ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(mv::MaskTraceLine(c.in), c.out) << c.in;
}

TEST(TraceLine, ComponentLinesCarryTimeDirectionAndEolMarks) {
    const std::regex stamp("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d: ([\\s\\S]*)");
    std::smatch m;
    const std::string sent = mv::MakeTraceLine(mv::TraceEvent::Sent, "NOOP\r\n", std::time(nullptr));
    ASSERT_TRUE(std::regex_match(sent, m, stamp)) << sent;
    EXPECT_EQ(m[1].str(), "Sent: NOOP<EOL>");
    const std::string recv = mv::MakeTraceLine(mv::TraceEvent::Recv, "150 ok\r\n226 done\r\n", 0);
    ASSERT_TRUE(std::regex_match(recv, m, stamp));
    EXPECT_EQ(m[1].str(), "Recv: 150 ok<EOL>226 done<EOL>");
    const std::string bare = mv::MakeTraceLine(mv::TraceEvent::Recv, "a\rb\nc", 0);  // lone CR, LF stay
    ASSERT_TRUE(std::regex_match(bare, m, stamp));
    EXPECT_EQ(m[1].str(), "Recv: a\rb\nc");
    const std::string closed = mv::MakeTraceLine(mv::TraceEvent::Disconnected, {}, 0);
    ASSERT_TRUE(std::regex_match(closed, m, stamp));
    EXPECT_EQ(m[1].str(), "Disconnected.");
}

TEST(TraceLine, PasswordReachesNeitherTheViewNorTheDebuggerOutput) {
    TraceView view;
    mv::Client client("/nonexistent/", &view);
    std::vector<std::string> debugOutput;
    auto sink = [&](const std::string& line) { debugOutput.push_back(line); };

    client.TraceActive = true;
    mv::TraceControlConnection(client, mv::TraceEvent::Sent, "PASS s3cret\r\n", sink);
    ASSERT_EQ(view.trace.size(), 1u);
    const std::regex masked("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d: Sent: pass \\*{8}");
    EXPECT_TRUE(std::regex_match(view.trace[0], masked)) << view.trace[0];
    ASSERT_EQ(debugOutput.size(), 1u);
    EXPECT_EQ(debugOutput[0], view.trace[0] + "\r\n");
    EXPECT_TRUE(view.screen.empty());

    // Service mode: the view gets nothing, the debugger output still does.
    client.ServiceMode = true;
    mv::TraceControlConnection(client, mv::TraceEvent::Recv, "230 Logged in\r\n", sink);
    EXPECT_EQ(view.trace.size(), 1u);
    ASSERT_EQ(debugOutput.size(), 2u);
    EXPECT_NE(debugOutput[1].find("Recv: 230 Logged in\r\n"), std::string::npos) << debugOutput[1];

    // Debug view off: no line is made at all.
    client.TraceActive = false;
    client.ServiceMode = false;
    mv::TraceControlConnection(client, mv::TraceEvent::Sent, "NOOP\r\n", sink);
    EXPECT_EQ(view.trace.size(), 1u);
    EXPECT_EQ(debugOutput.size(), 2u);
}

} // namespace
