// GSOStringTable: the script face of an asset's string table (script class
// "StringTable" of "StringTable.gsl"): the texts of the configuration's
// "string-table" container, falling back to the scenario texts, with ten
// numbered parameters that GetString substitutes for "$0" to "$9" ("$$"
// stands for one dollar sign).
#pragma once

#include <string>

#include "assetdb/spec_registry.h"
#include "engine/kernel/pstring.h"
#include "script/runtime/object.h"
#include "script/runtime/stack.h"
#include "tags/soup.h"

class GSMachine;

class GSOStringTable : public GSRuntime::GSObject {
public:
    static constexpr const char* kLibrary = "StringTable.gsl";
    static constexpr const char* kClassName = "StringTable";
    static constexpr int kParams = 10;

    // The "string-table" container of config, keeping the spec alive.
    GSOStringTable(GSRuntime::GSContext* context, const AssetSpecRef& spec, const Soup& config);
    // The same with the configuration that the spec loads.
    GSOStringTable(GSRuntime::GSContext* context, const AssetSpecRef& spec);
    // A table given directly, without a spec.
    GSOStringTable(GSRuntime::GSContext* context, const Soup& table);
    ~GSOStringTable() override;

    static GSRuntime::GSClass* Class() { return class_; }
    static bool FindClass();
    // Before "StringTable.gsl" links.
    static void RegisterNatives(GSMachine& machine);

    // out becomes text with "$<digit>" replaced by that parameter and "$$"
    // by "$"; inserted parameters are not scanned again. False, with out
    // cut, once out would pass limit bytes.
    [[nodiscard]] static bool Substitute(std::string_view text,
                                         const Nimb::PString (&params)[kParams], std::size_t limit,
                                         std::string& out);

private:
    void GetLanguage(GSRuntime::GSStack* stack);
    void ClearParams(GSRuntime::GSStack* stack);
    void SetParam(GSRuntime::GSStack* stack);
    void GetString(GSRuntime::GSStack* stack);

    AssetSpecRef spec_;
    Soup table_;
    Nimb::PString params_[kParams];
    static GSRuntime::GSClass* class_;
};
