#include "auxvalues.h"

AuxValuesRecord AuxValues;
qint16 ProfileEditCancelled = 0;

void ResetAuxValues()
{
    AuxValues = AuxValuesRecord();
}
