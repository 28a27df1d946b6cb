#pragma once
// The table of a transfer cut short after N bytes and answered 226 all the
// same, for the receive and the send cycle: N of 0, 1 and 64 KiB, with SIZE
// answered or refused, in ASCII and in binary.
//
//   class CutShortDownload : public Fixture, public ::testing::WithParamInterface<test::CutCase> {};
//   PrivateFtpServer server(test::CutServerArgs("--cut-retr-after", GetParam()));
//   INSTANTIATE_TEST_SUITE_P(Suite, CutShortDownload, test::CutCases(), test::CutCaseName);

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace mv::test {

using CutCase = std::tuple<int, bool, std::string>;  // N, SIZE refused, transfer type

inline auto CutCases() {
    return ::testing::Combine(::testing::Values(0, 1, 65536), ::testing::Bool(),
                              ::testing::Values(std::string("ASCII"), std::string("BIN")));
}

inline std::string CutCaseName(const ::testing::TestParamInfo<CutCase>& info) {
    const auto& [cut, sizeRefused, type] = info.param;
    return "After" + std::to_string(cut) + (sizeRefused ? "SizeRefused" : "SizeAnswered") + type;
}

// The test server's switches for the case: `cutSwitch` after N bytes, and
// SIZE refused as a server without it does (500).
inline std::vector<std::string> CutServerArgs(const std::string& cutSwitch, const CutCase& c) {
    std::vector<std::string> args = {cutSwitch, std::to_string(std::get<0>(c))};
    if (std::get<1>(c)) args.insert(args.end(), {"--refuse", "SIZE=500"});
    return args;
}

} // namespace mv::test
