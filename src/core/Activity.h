#pragma once

// What the program is doing, as the close request, the about panel and the
// tests ask it. Written by whoever starts or ends the activity; read from any
// thread.
enum class Activity {
    Idle,
    Job,           // a job runs (connect prompt not shown)
    ConnectPrompt, // a job waits for the board with the prompt up
    UpdateCheck,   // a manual update check runs
};
