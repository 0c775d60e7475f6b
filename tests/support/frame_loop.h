#pragma once
// The tests' front end loop, as the desktop runs it: a frame of the machine,
// then present, pace, pump and poll; paused or without a machine it only
// pumps. The steps are the test host's own (fake_host.cpp or the SDL host).

void PresentFrame();
int PumpMessages();  // 0: quit
void PollJoysticks();

// Returns when the pump says quit. It starts by running the line the machine
// stands at, as after a load; RunMachineFromFrameEnd first leaves the frame
// end a snapshot stands at.
void RunMachine();
void RunMachineFromFrameEnd();
