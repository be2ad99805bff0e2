VOK SCSI Adapter Driver Disk
