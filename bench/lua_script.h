// A Lua 5.4 state with one script loaded, for the benchmarks that measure the
// script machine against Lua: it calls a global function of one integer.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <utility>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

class LuaScript {
public:
    // functions: C functions set as globals before the source runs.
    explicit LuaScript(
        const char* source,
        std::initializer_list<std::pair<const char*, lua_CFunction>> functions = {}) {
        luaL_openlibs(L_);
        for (const auto& [name, function] : functions)
            lua_register(L_, name, function);
        if (luaL_dostring(L_, source) != LUA_OK)
            std::abort();
    }
    ~LuaScript() { lua_close(L_); }
    LuaScript(const LuaScript&) = delete;
    LuaScript& operator=(const LuaScript&) = delete;

    lua_Integer Call(const char* name, lua_Integer argument) {
        lua_getglobal(L_, name);
        lua_pushinteger(L_, argument);
        if (lua_pcall(L_, 1, 1, 0) != LUA_OK)
            std::abort();
        const lua_Integer result = lua_tointeger(L_, -1);
        lua_pop(L_, 1);
        return result;
    }

private:
    lua_State* L_ = luaL_newstate();
};
