/*
 * Checks that a GrokProfile object makes sure its three environment variables are set while it
 * lives and puts them back exactly when it ends. The fixture saves the variables before a test and
 * rewrites them after it, because the whole process shares one environment. Most tests follow one
 * path: start() puts the variables into a chosen state, environment() takes a snapshot, a profile
 * lives in an inner block or a helper, and the comparison comes once its destructor has run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "classic/Matcher.h"
#include "enginev2/GrokProfile.h"
#include "support/LogCapture.h"

// POSIX leaves the declaration of environ to the program. The array holds NAME=value strings and
// ends with a null pointer.
extern char** environ;

using tarvelo::test::LogCapture;

namespace {

using State = std::optional<std::string>;  // empty: the variable is not set

const char* const kEnabledLine = "[INF] [GROK] Re divoriza-shadow stages enabled: fingerprint_v2 + rough_windows_v3";

// Copies the value at once, since the pointer from getenv may go stale at the next setenv or
// unsetenv. A variable set to an empty string gives a State holding "", which is not equal to
// nullopt.
State read(const char* name)
{
    const char* value = std::getenv(name);
    return value ? State(value) : std::nullopt;
}

// The 1 passed to setenv makes it overwrite; with 0 an existing value would stay, and neither
// start() nor TearDown() could change it.
void write(const char* name, const State& state)
{
    if (state)
        setenv(name, state->c_str(), 1);
    else
        unsetenv(name);
}

// The whole process environment, sorted.
std::vector<std::string> environment()
{
    std::vector<std::string> all;
    for (char** entry = environ; entry && *entry; ++entry)
        all.emplace_back(*entry);
    // Unsetting and setting a variable again can change its place in environ, so the lists are
    // compared in sorted order.
    std::sort(all.begin(), all.end());
    return all;
}

// Puts the three switches into the states a test names and back as they were after it.
class GrokProfileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (size_t i = 0; i < 3; ++i)
            m_saved[i] = read(GrokProfile::kVariables[i]);
    }
    void TearDown() override
    {
        for (size_t i = 0; i < 3; ++i)
            write(GrokProfile::kVariables[i], m_saved[i]);
    }
    static void start(const std::array<State, 3>& states)
    {
        for (size_t i = 0; i < 3; ++i)
            write(GrokProfile::kVariables[i], states[i]);
    }
    static std::array<State, 3> current()
    {
        return {read(GrokProfile::kVariables[0]), read(GrokProfile::kVariables[1]), read(GrokProfile::kVariables[2])};
    }

private:
    std::array<State, 3> m_saved;
};

// Two of these count as set: the profile must leave "" and "0" alone and fill in only the unset
// one.
const State kStartingStates[] = {std::nullopt, State(""), State("0")};

std::string describe(const State& s) { return s ? "\"" + *s + "\"" : std::string("unset"); }

// Runs 3 x 3 x 3 = 27 mixes. Starting from unset, "" and "0", the variables must read "1", "" and
// "0" while the profile lives, and unset, "" and "0" after it.
TEST_F(GrokProfileTest, EveryMixOfUnsetEmptyAndValueComesBackExactly)
{
    for (const State& fingerprint : kStartingStates)
        for (const State& rough : kStartingStates)
            for (const State& grok : kStartingStates) {
                const std::array<State, 3> before{fingerprint, rough, grok};
                SCOPED_TRACE(describe(fingerprint) + " " + describe(rough) + " " + describe(grok));
                start(before);
                const std::vector<std::string> environmentBefore = environment();
                LogCapture log;
                {
                    GrokProfile profile;
                    EXPECT_TRUE(profile.active);
                    EXPECT_EQ(profile.fingerprintWasSet, fingerprint.has_value());
                    EXPECT_EQ(profile.roughWindowsWasSet, rough.has_value());
                    EXPECT_EQ(profile.grokEngineWasSet, grok.has_value());
                    const std::array<State, 3> during = current();
                    for (size_t i = 0; i < 3; ++i)
                        EXPECT_EQ(during[i], before[i] ? before[i] : State("1")) << GrokProfile::kVariables[i];
                }
                EXPECT_EQ(current(), before);
                EXPECT_EQ(environment(), environmentBefore);
                EXPECT_EQ(log.lines(), std::vector<std::string>{kEnabledLine});
            }
}

// The outer profile fills each unset variable with "1", so the inner one finds all three set and
// has nothing to undo when it ends.
TEST_F(GrokProfileTest, NestedProfileChangesNothingAndTheOuterRestores)
{
    for (const State& state : kStartingStates) {
        SCOPED_TRACE(describe(state));
        start({state, std::nullopt, State("yes")});
        const std::vector<std::string> environmentBefore = environment();
        LogCapture log;
        {
            GrokProfile outer;
            const std::vector<std::string> environmentOuter = environment();
            {
                GrokProfile inner;
                EXPECT_TRUE(inner.fingerprintWasSet && inner.roughWindowsWasSet && inner.grokEngineWasSet);
                EXPECT_EQ(environment(), environmentOuter);
            }
            EXPECT_EQ(environment(), environmentOuter);
            EXPECT_EQ(read(GrokProfile::kVariables[1]), State("1"));
        }
        EXPECT_EQ(environment(), environmentBefore);
        EXPECT_EQ(log.lines(), (std::vector<std::string>{kEnabledLine, kEnabledLine}));
    }
}

// A run that gives up half way, by result or by exception, leaves the environment as it found it.
bool runThatFails(bool* sawSwitch)
{
    GrokProfile profile;
    *sawSwitch = read(GrokProfile::kVariables[1]).has_value();
    return false;
}

void runThatThrows()
{
    // EXPECT_THROW catches the exception in the test, so the stack unwinds and the profile's
    // destructor runs on the way out.
    GrokProfile profile;
    throw std::runtime_error("run failed");
}

TEST_F(GrokProfileTest, FailingRunRestoresTheEnvironment)
{
    for (const State& state : kStartingStates) {
        SCOPED_TRACE(describe(state));
        start({state, state, state});
        const std::vector<std::string> environmentBefore = environment();
        bool sawSwitch = false;
        EXPECT_FALSE(runThatFails(&sawSwitch));
        EXPECT_TRUE(sawSwitch);
        EXPECT_EQ(environment(), environmentBefore);
        EXPECT_THROW(runThatThrows(), std::runtime_error);
        EXPECT_EQ(environment(), environmentBefore);
    }
}

// Covers both directions: a value that was there at the start returns after being changed or
// removed, and a variable that was unset stays unset.
TEST_F(GrokProfileTest, SwitchChangedDuringTheRunIsPutBack)
{
    start({State("0"), std::nullopt, State("")});
    const std::vector<std::string> environmentBefore = environment();
    {
        GrokProfile profile;
        write(GrokProfile::kVariables[0], State("changed"));
        write(GrokProfile::kVariables[1], std::nullopt);
        write(GrokProfile::kVariables[2], std::nullopt);
    }
    EXPECT_EQ(current(), (std::array<State, 3>{State("0"), std::nullopt, State("")}));
    EXPECT_EQ(environment(), environmentBefore);
}

// The profile's switch can go straight into the matcher settings; the environment the matcher
// reads when a run starts adds to it and never takes it away.
TEST_F(GrokProfileTest, SwitchSetInTheMatcherSettingsOutlastsTheEnvironmentRead)
{
    start({std::nullopt, std::nullopt, std::nullopt});
    MatcherSettings settings;
    EXPECT_FALSE(settings.switches.roughWindowsV3);
    GrokProfile::applyTo(settings);
    settings.switches.readEnvironmentOnce();
    EXPECT_TRUE(settings.switches.roughWindowsV3);
    EXPECT_EQ(current(), (std::array<State, 3>{std::nullopt, std::nullopt, std::nullopt}));

    // The counterpart without applyTo(): the same environment read leaves the switch off, so the
    // true above came from the settings.
    MatcherSettings plain;
    plain.switches.readEnvironmentOnce();
    EXPECT_FALSE(plain.switches.roughWindowsV3);
}

}  // namespace
