#include "enginev2/GrokProfile.h"

#include <cstdlib>

#include "classic/Matcher.h"
#include "model/Log.h"

namespace {

std::optional<std::string> readVariable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void writeVariable(const char* name, const std::optional<std::string>& value)
{
#ifdef _WIN32
    // The C runtime removes a variable given the empty value; it cannot hold an empty one.
    _putenv_s(name, value ? value->c_str() : "");
#else
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
#endif
}

}  // namespace

GrokProfile::GrokProfile()
{
    for (size_t i = 0; i < kVariables.size(); ++i)
        m_prior[i] = readVariable(kVariables[i]);
    fingerprintWasSet = m_prior[0].has_value();
    roughWindowsWasSet = m_prior[1].has_value();
    grokEngineWasSet = m_prior[2].has_value();
    for (size_t i = 0; i < kVariables.size(); ++i)
        if (!m_prior[i])
            writeVariable(kVariables[i], std::string("1"));
    active = true;
    Log::info("[GROK] Re divoriza-shadow stages enabled: fingerprint_v2 + rough_windows_v3");
}

GrokProfile::~GrokProfile()
{
    if (!active)
        return;
    // Every switch goes back to its state at opening, also one that the run itself changed.
    for (size_t i = 0; i < kVariables.size(); ++i)
        if (readVariable(kVariables[i]) != m_prior[i])
            writeVariable(kVariables[i], m_prior[i]);
}

void GrokProfile::applyTo(MatcherSettings& settings)
{
    settings.switches.roughWindowsV3 = true;
}
