#pragma once

// What a test may leave behind, counted for the whole process: its open descriptors or
// handles (files, sockets, pipes, events) and its threads; -1 when the system does not say.
long OpenHandles();
long RunningThreads();
