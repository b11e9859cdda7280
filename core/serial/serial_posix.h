// The Linux layer's port list over given folders, so tests can list a made-up tree.
#pragma once

#include <string>
#include <vector>

#include "core/serial/serial.h"

namespace serial {

// Lists the ports of class_dir (the kernel's tty class folder) that sit on a device, naming each
// by the link of by_id_dir that points at it, else by its driver. List uses /sys/class/tty and
// /dev/serial/by-id; a missing by_id_dir is no error.
base::Result<std::vector<Port>> ListUnder(const std::string& class_dir, const std::string& by_id_dir);

}  // namespace serial
