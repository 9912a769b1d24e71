// pixremap: converts the sensor's defect-pixel list into the MV4 readout table and saves the
// "adj_dpc2" partition. No arguments; the exit status is 0 whatever happened, each failure
// having been reported where it occurred.
#include "camera_program.h"
#include "dfms_adjdata.h"
#include "mv4_dpc_table.h"

// The command line has no room for --version: the binary carries the line for `strings`.
[[gnu::used]] static const char version_line[] = CAMERA_VERSION_LINE("pixremap");

int main(int, char** argv)
{
    if (outside_the_simulated_camera(argv[0]))
        return outside_simulation_status;
    MakeMV4DpcTable();
    dfms_save_adjdata(DPC2_HEADER_DATA_ID);
    return 0;
}
