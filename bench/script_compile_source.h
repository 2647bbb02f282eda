// Generated sources for the compile benchmark: a VezeZedove unit of classes
// whose methods have arithmetic, arrays, loops, switches, conditions, member
// calls and string building, and a Lua program of the same shape written the
// way Lua is written. Each class takes about kLinesPerClass lines of the
// VezeZedove source.
#pragma once

#include <string>

namespace bench_script {

constexpr int kMethodsPerClass = 20;
constexpr int kLinesPerClass = 500;

// The number of classes that gives about the requested number of lines.
inline int ClassesForLines(long lines) {
    const long classes = (lines + kLinesPerClass - 1) / kLinesPerClass;
    return classes < 1 ? 1 : static_cast<int>(classes);
}

inline std::string ScriptSource(int classes) {
    std::string s;
    for (int c = 0; c < classes; ++c) {
        s += "class C" + std::to_string(c) +
             " {\n  public int v;\n  public int[] arr;\n"
             "  public string name;\n";
        for (int m = 0; m < kMethodsPerClass; ++m) {
            const std::string n = std::to_string(m);
            s += "  public int M" + n +
                 "(int n) {\n    int i;\n    int s = 0;\n"
                 "    string t = \"\";\n    for (i = 0; i < n; i++) {\n"
                 "      s = s + i * " +
                 n +
                 ";\n      switch (i % 4) {\n"
                 "        case 0: s = s + 1; break;\n        case 1: s = s - 2; break;\n"
                 "        case 2: t = t + i; break;\n        default: break;\n      }\n"
                 "    }\n    v = v + 1;\n    arr = new int[n + 1];\n    arr[0] = s;\n    v = v + "
                 "arr[0];\n";
            if (m > 0)
                s += "    if (n > 0)\n      s = s + M" + std::to_string(m - 1) + "(n - 1);\n";
            else
                s += "    if (n > 0)\n      s = s + 1;\n";
            s += "    while (s > 1000) {\n      s = s / 2;\n    }\n"
                 "    name = \"c\" + s + t;\n    return s;\n  }\n";
        }
        s += "};\n";
    }
    return s;
}

inline std::string LuaSource(int classes) {
    std::string s;
    for (int c = 0; c < classes; ++c) {
        const std::string cls = "C" + std::to_string(c);
        s += cls + " = {}\n" + cls + ".__index = " + cls + "\nfunction " + cls +
             ".new()\n  return setmetatable({v = 0, arr = {}, name = \"\"}, " + cls + ")\nend\n";
        for (int m = 0; m < kMethodsPerClass; ++m) {
            const std::string n = std::to_string(m);
            s += "function " + cls + ":M" + n +
                 "(n)\n  local s = 0\n"
                 "  local t = \"\"\n  for i = 0, n - 1 do\n    s = s + i * " +
                 n +
                 "\n"
                 "    local k = i % 4\n    if k == 0 then\n      s = s + 1\n"
                 "    elseif k == 1 then\n      s = s - 2\n    elseif k == 2 then\n"
                 "      t = t .. i\n    end\n  end\n  self.arr = {}\n"
                 "  self.arr[1] = s\n  self.v = self.v + self.arr[1]\n";
            if (m > 0)
                s += "  if n > 0 then\n    s = s + self:M" + std::to_string(m - 1) +
                     "(n - 1)\n  end\n";
            else
                s += "  if n > 0 then\n    s = s + 1\n  end\n";
            s += "  while s > 1000 do\n    s = s // 2\n  end\n"
                 "  self.name = \"c\" .. s .. t\n  return s\nend\n";
        }
    }
    return s;
}

}  // namespace bench_script
