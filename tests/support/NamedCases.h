#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <ostream>
#include <string>
#include <string_view>

// Table cases that carry their own name: a struct with a `name` member, e.g.
//
//     struct GateCase { const char *name; ... };
//     INSTANTIATE_TEST_SUITE_P(Gates, SendGate, ::testing::Values(GateCase{"NoClient", ...}, ...),
//                              NamedCases::testName);
//
// gives the tests "Gates/SendGate.Test/NoClient", and a failure shows the case by its name.
namespace NamedCases {

template <typename Case>
concept Named = requires(const Case &testCase)
{
    {
        testCase.name
        } -> std::convertible_to<std::string_view>;
};

// The case's name as a test name: characters other than letters, digits and
// "_" become "_", as GoogleTest allows no others.
inline std::string validTestName(std::string_view name)
{
    std::string valid(name);
    for (char &c : valid) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!allowed)
            c = '_';
    }
    return valid;
}

// The name generator for INSTANTIATE_TEST_SUITE_P.
struct TestName {
    template <Named Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &info) const
    {
        return validTestName(info.param.name);
    }
};
inline constexpr TestName testName;

// How GoogleTest prints a case: by its name. A template rather than one
// function per case, and constrained, so that it wins over GoogleTest's own
// catch-all printer.
template <typename Case>
requires Named<Case>
void PrintTo(const Case &testCase, std::ostream *out)
{
    *out << std::string_view(testCase.name);
}

} // namespace NamedCases

// The tables live in each test file's unnamed namespace, where GoogleTest
// looks for a PrintTo by argument-dependent lookup; this puts the one above
// there (every unnamed namespace at file scope of a file is the same one).
namespace {
using NamedCases::PrintTo;
} // namespace
