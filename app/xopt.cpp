/*
 * Returns a new CxOPT from the per-query factory for each query.
 */
#include "app/xopt.h"

namespace kx::app {

I_QXUNKNOWN* CreateXOpt() { return QxPerQueryFactory<CxOPT>(); }

}  // namespace kx::app
