// A package with many texts of its own, so that two processes filling one
// language file at once have many keys to write.
#include "kestro/qxframework.h"

namespace {
// Forty texts, each plain ASCII, so conversion to the code page leaves their bytes as they are.
// Each has its own default, which gives both processes many keys to write into the Strings
// section.
QXMULTILANG g_text01("concurrent text 01");
QXMULTILANG g_text02("concurrent text 02");
QXMULTILANG g_text03("concurrent text 03");
QXMULTILANG g_text04("concurrent text 04");
QXMULTILANG g_text05("concurrent text 05");
QXMULTILANG g_text06("concurrent text 06");
QXMULTILANG g_text07("concurrent text 07");
QXMULTILANG g_text08("concurrent text 08");
QXMULTILANG g_text09("concurrent text 09");
QXMULTILANG g_text10("concurrent text 10");
QXMULTILANG g_text11("concurrent text 11");
QXMULTILANG g_text12("concurrent text 12");
QXMULTILANG g_text13("concurrent text 13");
QXMULTILANG g_text14("concurrent text 14");
QXMULTILANG g_text15("concurrent text 15");
QXMULTILANG g_text16("concurrent text 16");
QXMULTILANG g_text17("concurrent text 17");
QXMULTILANG g_text18("concurrent text 18");
QXMULTILANG g_text19("concurrent text 19");
QXMULTILANG g_text20("concurrent text 20");
// All forty defaults are 18 bytes long, so their ids share the same length digits and differ only
// through the byte sum.
QXMULTILANG g_text21("concurrent text 21");
QXMULTILANG g_text22("concurrent text 22");
QXMULTILANG g_text23("concurrent text 23");
QXMULTILANG g_text24("concurrent text 24");
QXMULTILANG g_text25("concurrent text 25");
QXMULTILANG g_text26("concurrent text 26");
QXMULTILANG g_text27("concurrent text 27");
QXMULTILANG g_text28("concurrent text 28");
QXMULTILANG g_text29("concurrent text 29");
QXMULTILANG g_text30("concurrent text 30");
QXMULTILANG g_text31("concurrent text 31");
QXMULTILANG g_text32("concurrent text 32");
QXMULTILANG g_text33("concurrent text 33");
QXMULTILANG g_text34("concurrent text 34");
QXMULTILANG g_text35("concurrent text 35");
QXMULTILANG g_text36("concurrent text 36");
QXMULTILANG g_text37("concurrent text 37");
QXMULTILANG g_text38("concurrent text 38");
QXMULTILANG g_text39("concurrent text 39");
QXMULTILANG g_text40("concurrent text 40");
}  // namespace

// This defines the entry point the host calls when it connects this package; through it these
// records reach the host's chain.
QX_DEFINE_CONNECT_PLAIN()
