// The engine's operating-system object, its options and the null render kernel.
#include "engine/os.h"

#include <cctype>

namespace Nimb {

namespace {

// The option's name: the word up to "=".
bool NameIs(const std::string& word, const char* name, std::string* value)
{
    const size_t eq = word.find('=');
    const std::string head = word.substr(0, eq);
    const std::string want(name);
    if (head.size() != want.size())
        return false;
    for (size_t i = 0; i < head.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(head[i])) != std::tolower(static_cast<unsigned char>(want[i])))
            return false;
    if (value)
        *value = eq == std::string::npos ? std::string() : word.substr(eq + 1);
    return true;
}

} // namespace

void Options::ProcessRaw(const char* text)
{
    if (!text)
        return;
    std::string word;
    for (const char* p = text;; ++p) {
        if (*p == ' ' || *p == '\t' || *p == 0) {
            if (!word.empty())
                words_.push_back(word);
            word.clear();
            if (*p == 0)
                break;
        } else {
            word += *p;
        }
    }
}

bool Options::Has(const char* name) const
{
    for (const std::string& word : words_)
        if (NameIs(word, name, nullptr))
            return true;
    return false;
}

std::string Options::Value(const char* name) const
{
    std::string value;
    for (const std::string& word : words_) {
        std::string v;
        if (NameIs(word, name, &v))
            value = v;
    }
    return value;
}

OS::OS(const char* applicationName, const char* commandLine) : applicationName_(applicationName ? applicationName : "")
{
    options_.ProcessRaw(commandLine);
}

bool OS::Init()
{
    initialised_ = true;
    return true;
}

RenderKernel::RenderKernel(void*, float) {}

bool RenderKernel::Init(OS* os, void*)
{
    if (!os || !os->IsInitialised())
        return false;
    const Options& options = os->GetOptions();
    // No windowed renderer exists on this platform.
    if (!options.Has("-NullRender"))
        return false;
    initialised_ = true;
    return true;
}

} // namespace Nimb
