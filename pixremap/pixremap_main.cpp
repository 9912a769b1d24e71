// pixremap: converts the sensor's defect-pixel list into the MV4 readout table and saves the
// "adj_dpc2" partition. No arguments; the exit status is 0 whatever happened, each failure
// having been reported where it occurred.
#include "dfms_adjdata.h"
#include "mv4_dpc_table.h"

int main()
{
    MakeMV4DpcTable();
    dfms_save_adjdata(DPC2_HEADER_DATA_ID);
    return 0;
}
