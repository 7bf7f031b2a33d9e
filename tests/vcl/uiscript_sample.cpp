// A small VCL program for the scripted user run as its own process: the sample
// forms, their events on stderr ("sample: ..."), ended by closing the main form.
#include <cstdio>

#include "uiscript_sample.h"

int main() {
    sample::EventSink() = [](const std::string& e) {
        std::fprintf(stderr, "sample: %s\n", e.c_str());
        std::fflush(stderr);
    };
    vcl::Application->Initialize();
    sample::TSampleMain* main = nullptr;
    vcl::Application->CreateForm(main);
    vcl::Application->Run();
    std::fprintf(stderr, "sample: ended\n");
    return 0;
}
