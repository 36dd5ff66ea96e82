// Partial packages that a killed download left beside the executable. Only
// entries named exactly ".quenmarrow-update-{uuid}" that are regular files of
// this user are removed; one that a running download holds locked is in use
// and stays. Best effort: a folder that cannot be read is left as it is.
#pragma once

#include <string>

namespace quenmarrow::platform::update {

void remove_stale_downloads(int dir_fd);
void remove_stale_downloads(const std::string& folder);

}  // namespace quenmarrow::platform::update
