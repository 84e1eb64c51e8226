// The headers nearly every test includes, compiled once for all of them
// (tests/CMakeLists.txt). Only third-party and standard headers: a change in
// the tree never rebuilds this.
#pragma once

#include <gio/gio.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
