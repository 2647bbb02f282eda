// A stand-in launcher: records its arguments, one per line after their count,
// and its working folder into "launcher-args.txt" in that folder.
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
    auto cwd = std::filesystem::current_path();
    {
        std::ofstream out(cwd / "launcher-args.part");
        out << argc - 1 << "\n";
        for (int i = 1; i < argc; ++i)
            out << argv[i] << "\n";
        out << cwd.string() << "\n";
    }
    std::filesystem::rename(cwd / "launcher-args.part", cwd / "launcher-args.txt");
    return 0;
}
