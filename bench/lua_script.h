// A Lua 5.4 state with one script loaded, for the benchmarks that measure the
// script machine against Lua: it calls a global function of one integer.
// C functions the script calls are registered before it loads.
#pragma once

#include <cstdlib>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

class LuaScript {
public:
    // prepare, when given, runs before the source: it registers C functions.
    explicit LuaScript(const char* source, void (*prepare)(lua_State*) = nullptr) {
        luaL_openlibs(L_);
        if (prepare)
            prepare(L_);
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
