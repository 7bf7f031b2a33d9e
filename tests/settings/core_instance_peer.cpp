// The other process of the CCoreInstance test: holds "CORE_INITED" in a
// CCoreInstance until told to let it go.
#include <cstdio>
#include <iostream>
#include <string>

#include "foundation/core_instance.h"
#include "platform/win32.h"

int main() {
    auto* holder = kx::foundation::CCoreInstance::Create("CORE_INITED");
    bool existed = kx::win::GetLastError() == static_cast<DWORD>(kx::win::ERROR_ALREADY_EXISTS);
    std::printf("held %d existed %d\n", holder ? 1 : 0, existed ? 1 : 0);
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "release") {
            delete holder;
            holder = nullptr;
            std::printf("released\n");
            std::fflush(stdout);
        } else if (line == "quit") {
            break;
        }
    }
    delete holder;
    return 0;
}
