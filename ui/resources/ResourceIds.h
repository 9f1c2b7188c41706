// Resource and control ids of the main dialog. Included by the resource script and the code.
#pragma once

#define IDD_MAIN 101
#define IDI_STAVRIN 102

#define IDC_SOURCE_FIELD 1001
#define IDC_DEST_FIELD 1003
#define IDC_CONVERT 1004
#define IDC_STATUS 1005
#define IDC_PROFILE_SIMPLE 1006
#define IDC_PROFILE_MAIN 1007
#define IDC_PROFILE_SNR 1008
#define IDC_PROFILE_SPATIAL 1009
#define IDC_PROFILE_HIGH 1010
#define IDC_SOURCE_BROWSE 1011
#define IDC_PROGRESS 1012
#define IDC_LEVEL_LOW 1013
#define IDC_LEVEL_MAIN 1014
#define IDC_LEVEL_HIGH1440 1015
#define IDC_LEVEL_HIGH 1016
#define IDC_IN_PLACE 1017
#define IDC_DEST_BROWSE 1018
