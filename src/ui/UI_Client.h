// Defaults, the local address and the contact tree's contents.
#pragma once

void ApplyDefaults();
void ReadLocalAddress();
void FillContactTree();
