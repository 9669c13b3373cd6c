#pragma once
// The permission tables resolved from the capability file at build time.

#include "webshell/acl.hpp"

namespace tessaryn {

webshell::Acl acl_tables();

}  // namespace tessaryn
