#pragma once
// Operator commands, shared by "bwservice admin ..." (working on the database directly) and
// the admin HTTP interface (off unless the service runs with an admin token). Arguments are
// named: create-account login=... password=... [quota=BYTES] [speed=KBPS].

#include <map>
#include <string>

#include "service/faults.h"
#include "service/service_api.h"
#include "service/store.h"

namespace svc {

struct TAdminResult {
  bool Ok = false;
  std::string Text;  // what to print or answer; ends with a line break
};

// Commands: create-account, set-quota, set-speed, block, unblock, publish-offer, clear-offers,
// publish-config, set-silent, list-sets, print-set, reports, fault (only with `faults`).
// `config` gives the defaults for new accounts and the password hash cost.
TAdminResult RunAdmin(TStore& store, TFaults* faults, const TServiceConfig& config,
                      const std::string& command, const std::map<std::string, std::string>& args);

// The usage text of the admin commands.
const char* AdminUsage();

}  // namespace svc
