# SPDX-License-Identifier: GPL-2.0
# Included by each module's Makefile: the kernel tree to build against.
KDIR ?= /lib/modules/$(shell uname -r)/build
ifneq ($(word 2,$(KDIR)),)
$(error KDIR "$(KDIR)" has a space in its path, and the kernel's build (Kbuild) cannot work there: use a kernel tree at a path without spaces)
endif
# A relative KDIR is the caller's: make -C has changed the directory since.
ifeq ($(filter /%,$(KDIR)),)
override KDIR := $(abspath $(or $(PWD),$(CURDIR))/$(KDIR))
endif
