// Writes the example shoot and its timeline: tarvelo_make_example [folder] (default "example").
#include "tools/ExampleShoot.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    const std::string folder = argc > 1 ? argv[1] : "example";
    std::string timeline;
    std::string error;
    if (!example_shoot::writeExample(folder, &timeline, &error)) {
        std::fprintf(stderr, "tarvelo_make_example: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", timeline.c_str());
    return 0;
}
