#pragma once

// Sections and keys of the settings file that more than one front end reads
// or writes: the window stores them, kavrito-cli takes them as its defaults.
namespace SettingsKeys {
inline constexpr const char* Interface = "Interface";
inline constexpr const char* ComPort = "ComPort";
inline constexpr const char* ResetBoard = "ResetBoard";
inline constexpr const char* ResetTouch = "ResetTouch1200";
inline constexpr const char* ProgramOptions = "ProgramOptions";
inline constexpr const char* MicrocontrollerModul = "MicrocontrollerModul";
inline constexpr const char* AtmelStudio = "AtmelStudio";
inline constexpr const char* Config = "Config";
// The window's recent network ports: NetworkPort_0 (the latest) to _4.
inline constexpr const char* RecentNetworkPorts = "RecentNetworkPorts";
inline constexpr const char* NetworkPortEntry = "NetworkPort_";
}  // namespace SettingsKeys
