// SPDX-License-Identifier: GPL-3.0-or-later
// Defaults, the local address, the user's profile as the session uses it, and the main
// window's contact tree.
#pragma once

#include <QString>

#include <cstdint>

class ContactStore;
struct Settings;

void ApplyDefaults();
void ReadLocalAddress();
// The open main window's tree, emptied and filled anew; nothing when no main window is open.
void FillContactTree();

// Loads the main window frmICQMain: the first load creates it, and its load handler shows it,
// runs ApplyDefaults and FillContactTree; loading an open window does nothing.
void OpenMainWindow();

// --- the profile ---
// The saved server becomes the one the next login uses, unless --server chose one for this
// run.
void ApplySettings(const Settings& settings);
// Options saved new settings; they reach the session at the next login.
void SettingsChanged(const Settings& settings);
// Just before a login: the server and the generated contacts as Options last saved them, the
// tree refilled when that changed what it shows. Nothing changes when Options saved nothing.
void ApplySettingsAtLogin();

// The saved contacts of the UIN the login dialog accepted, opened then; null before.
ContactStore* SavedContacts();
void OpenSavedContacts(std::int32_t ownUin);
// The saved contacts closed and any settings waiting for the next login dropped.
void CloseProfile();
// Each changes the store, the tree and AddedContacts together; an addition reaches the server
// at once while connected, and at every login. A rename or removal the store refuses changes
// nothing and says why in a box (false); an addition it refuses still holds for this run,
// with a box saying it was not saved.
bool AddSavedContact(std::int32_t uin, const QString& nickname);
bool RenameSavedContact(std::int32_t uin, const QString& nickname);
bool RemoveSavedContact(std::int32_t uin);
// The code page of the texts with a saved contact (empty: the one Options sets), in use at
// once, the open conversation shown in it.
bool SetSavedContactCodePage(std::int32_t uin, const QString& codePage);
// Whether the UIN stands in the tree already (generated, saved or added during the run).
bool InContactList(std::int32_t uin);
