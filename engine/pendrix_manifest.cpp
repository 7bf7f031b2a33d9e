// The engine package Pendrix: its component records, in the order the host
// must see them. Components join as they are built.
#include "kestro/ids.h"
#include "kestro/qxframework.h"

QX_DEFINE_CONNECT_DECORATED()
