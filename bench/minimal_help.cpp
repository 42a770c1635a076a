// The floor of `kzsysmon --help`: a bare C++ program that writes a text of the same length, linking
// nothing but the C++ runtime. bench/startup.sh times the two whole processes against each other.

#include <cstdio>
#include <string>

int main() {
    // As long as kzsysmon's own help (about 1.8 KB).
    std::string text;
    for (int line = 0; line < 30; ++line)
        text += "  command-name [options]       what this command shows, in one line of text\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
