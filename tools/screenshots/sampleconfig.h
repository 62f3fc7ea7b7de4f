#pragma once

#include <QString>

// Sample configuration written into ConfigFolder(), so that every window has
// something to show: global settings, a profile file with three profiles,
// two messaging profiles, the profiles' folders and an information file.
struct SampleConfig
{
    QString folder;          // ConfigFolder()
    QString infoFile;        // the sample information file, in the outbound folder
    QString mailProfile;     // the name of a messaging profile in mailprofiles.conf
    qint32 editedRecord = 2; // the profile shown in the profile editor
};

// Writes the sample; false, after saying why on standard error, when any part
// could not be written.
bool WriteSampleConfig(SampleConfig& sample);
