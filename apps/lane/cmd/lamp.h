// The status lamp as the lane process drives it: the lamp state of the lane and the profile of
// a lamp section. The process's own steps (building the lamp, its watcher, pointing it at a new
// port) are members of Process (lamp.cpp).
// Safe from any thread: plain functions.
#pragma once

#include "apps/lane/internal/lane/snapshot.h"
#include "core/config/config.h"
#include "core/lamp/lamp.h"

namespace cmd {

// "stopped" while the lane is closed, its shift is not open or it is offline; else "waiting"
// while the basket needs an attendant or the customer called one; else "ready".
lamp::State LampState(const lane::Snapshot& shown);

// The profile of a lamp section: empty (the built-in one) without configured states; else every
// configured state with its list as configured, and the built-in list of each state it lacks.
lamp::Profile LampProfile(const config::Lamp& section);

}  // namespace cmd
