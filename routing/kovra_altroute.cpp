/*
 * Orders alternative routes by their sort key alone, so routes with equal keys count as equal
 * whatever their links.
 */
#include "routing/kovra_altroute.h"

namespace kovra {

// Exact float comparison: a NaN key equals nothing, itself included.
bool TAltRouteList::Equal(const TAltRoute& a, const TAltRoute& b) const { return a.sortvar == b.sortvar; }
bool TAltRouteList::Less(const TAltRoute& a, const TAltRoute& b) const { return a.sortvar < b.sortvar; }
bool TAltRouteList::Greater(const TAltRoute& a, const TAltRoute& b) const { return a.sortvar > b.sortvar; }

}  // namespace kovra
