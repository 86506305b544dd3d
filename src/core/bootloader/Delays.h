#pragma once

// Pauses for `milliseconds` while the application keeps handling its events
// (a plain sleep when there is no event loop to serve). Returns at once for
// 0 or less, and early when the application is shutting down.
void Delay(int milliseconds);

// A pause that handles no events at all.
void PlainSleep(int milliseconds);
