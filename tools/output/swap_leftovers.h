// The hidden copies an in-place run leaves when it is cut (SIGKILL, a loss of power): known by
// their hidden name, and named to the user, never used.
#pragma once

struct package_swap;

// The kind in the hidden name of an in-place run's new copies.
constexpr char in_place_kind[] = "in-place-";

// A warning for every hidden copy an in-place run cut by SIGKILL or a loss of power left beside
// the package, with what it holds. Such a copy is never used.
void name_leftovers(const package_swap &swap);
