// Stands in for a diff tool: exits with the number in "exit_code.txt" of its
// working folder (7 without one); the word "hang" there makes it wait until
// it is killed. With 0 it copies its first file argument to its last, so
// that the run "succeeds" with the old content.
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    std::string word = "7";
    std::ifstream codeFile("exit_code.txt");
    codeFile >> word;
    if (word == "hang") {
        std::this_thread::sleep_for(std::chrono::minutes(5));
        return 0;
    }
    int code = std::stoi(word);
    if (code == 0 && argc >= 4) {
        int first = argc == 5 ? 2 : 1;
        std::ifstream in(argv[first], std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::ofstream(argv[argc - 1], std::ios::binary) << bytes;
    }
    return code;
}
