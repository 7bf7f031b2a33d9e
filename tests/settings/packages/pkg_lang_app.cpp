// An application component (CxEYE's id, and CTavrel's for the agent) that does
// what the application does with the language file at start: load it when it
// exists, refresh, and log every text of the host's chain as it now reads.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kestro/I_MULTILANG.h"
#include "kestro/I_TAVREL.h"
#include "kestro/I_XEYE.h"
#include "kestro/ids.h"

namespace {
void logLine(const std::string& line) {
    const char* path = std::getenv("KX_TEST_LOG");
    if (!path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

void translateOnce() {
    QxPtr<I_MULTILANG> ml(QxCreate<I_MULTILANG>(kx::id::MultiLang));
    if (!ml) {
        logLine("no CMultiLang");
        return;
    }
    std::string file = std::string(QxHostServices()->GetHostFolder()) + "/Language/English.ini";
    if (access(file.c_str(), F_OK) == 0) ml->LoadLanguage(file.c_str());
    ml->Refresh();
    QXMULTILANG* head = nullptr;
    QxHostServices()->GetStringChain(&head);
    for (QXMULTILANG* t = head; t; t = t->next) {
        char id[12];
        t->GetId(id);
        logLine(std::string(id) + "=" + t->GetText());
    }
    logLine("done");
}

struct App : QxPerQuery<I_XEYE> {
    bool Init() override { return true; }
    bool Run() override { return RunWithIcon(nullptr); }
    bool RunWithIcon(HICON) override {
        translateOnce();
        return true;
    }
};

struct Agent : QxPerQuery<I_TAVREL> {
    bool Init() override { return true; }
    bool Run(HICON) override {
        translateOnce();
        return true;
    }
};

__QXCOMPONENTINFO g_app(QX_DEFAULT_PRIORITY, kx::id::XEye, QxPerQueryFactory<App>);
__QXCOMPONENTINFO g_agent(QX_DEFAULT_PRIORITY, kx::id::Tavrel, QxPerQueryFactory<Agent>);
}  // namespace

QX_DEFINE_CONNECT_PLAIN()
