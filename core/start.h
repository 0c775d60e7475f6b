#pragma once
// How a machine starts; every subsystem's reset routine takes one of these so
// that the loader, the Reset command, the test fixtures and the fuzz harness
// all go through the same code.
enum class MachineStart {
    PowerOn,  // every field back to the value the program starts with
    Load,     // what LoadCartridge sets up for a new image
    Reset,    // what ResetMachine sets up again; the rest keeps its values
};
