// pixremap: converts the sensor's defect-pixel list into the MV4 readout table.
//
// The program is assembled layer by layer; this entry links the preference store and its
// system support so that the shipped binary carries and exports the CRC table from the
// start. The conversion itself is wired in with the MV4 generator.
int main()
{
    return 0;
}
