// Defaults, the local address and the contact tree's contents.
#pragma once

void ApplyDefaults();
void ReadLocalAddress();
void FillContactTree();

// Loads the main window frmICQMain: the first load creates it, and its load handler shows it,
// runs ApplyDefaults and FillContactTree; loading an open window does nothing.
void OpenMainWindow();
