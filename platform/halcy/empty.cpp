// SPDX-License-Identifier: MIT
// Stand-in for a platform library the device libraries are linked against
// but do not call: it only has to exist under its soname.
