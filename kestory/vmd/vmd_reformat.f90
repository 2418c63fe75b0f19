! Converts the raw trajectory an MD run writes while it goes (per frame n x,
! n y and n z values as 4-byte reals, no header) into a CHARMM-style DCD file:
! a header record "CORD", a title record, the atom-count record, then per frame
! the unit-cell record (from the domain lengths) and one record for each of
! x, y and z. Every record is framed by its 4-byte length before and after.
!
! usage: vmd_reformat.exe fdir fname np Lx Ly Lz [outname]
!   reads fdir/fname, writes fdir/outname (default: fname with "temp" -> "out").
! Exit status 0 on success; otherwise a message on standard error, no output file.
program vmd_reformat
    use, intrinsic :: iso_fortran_env, only: int32, int64, real32, real64, error_unit
    implicit none

    character(len=:), allocatable :: fdir, fname, outname, inpath, outpath
    integer(int64) :: np, nframes, fsize, frame
    real(real64) :: domain(3)
    real(real32), allocatable :: frame_xyz(:)
    integer :: inu, outu, ios, k

    if (command_argument_count() < 6) call fail("usage: vmd_reformat.exe fdir fname np Lx Ly Lz [outname]", 2)
    fdir = argument(1)
    fname = argument(2)
    np = integer_argument(3)
    do k = 1, 3
        domain(k) = real_argument(3 + k)
    end do
    if (command_argument_count() >= 7) then
        outname = argument(7)
    else
        outname = default_outname(fname)
    end if
    if (np < 1 .or. 4 * np > huge(0_int32) - 8) call fail("molecule count "//argument(3)//" does not fit a DCD record", 2)

    inpath = joined(fdir, fname)
    outpath = joined(fdir, outname)
    open (newunit=inu, file=inpath, access="stream", form="unformatted", status="old", action="read", iostat=ios)
    if (ios /= 0) call fail("cannot open "//inpath, 3)
    inquire (unit=inu, size=fsize)
    if (fsize <= 0 .or. mod(fsize, 12 * np) /= 0) &
        call fail(inpath//" is not a whole number of frames of "//argument(3)//" molecules", 4)
    nframes = fsize / (12 * np)
    if (nframes > huge(0_int32)) call fail(inpath//" has more frames than a DCD header can count", 4)

    open (newunit=outu, file=outpath, access="stream", form="unformatted", status="replace", action="write", iostat=ios)
    if (ios /= 0) call fail("cannot create "//outpath, 5)
    call write_header(outu, int(nframes, int32), int(np, int32))

    allocate (frame_xyz(3 * np))
    do frame = 1, nframes
        read (inu, iostat=ios) frame_xyz
        if (ios /= 0) call fail_removing(outu, "read error in "//inpath, 6)
        write (outu, iostat=ios) 48_int32, domain(1), 90.0_real64, domain(2), 90.0_real64, 90.0_real64, domain(3), 48_int32
        do k = 0, 2
            if (ios == 0) write (outu, iostat=ios) int(4 * np, int32), frame_xyz(k * np + 1:(k + 1) * np), int(4 * np, int32)
        end do
        if (ios /= 0) call fail_removing(outu, "write error in "//outpath, 7)
    end do
    close (inu)
    close (outu, iostat=ios)
    if (ios /= 0) call fail("cannot finish "//outpath, 7)

contains

    ! The 84-byte header: "CORD" and the 20 control words (frame count, first
    ! step 0, step 1 between frames, the time step, the unit-cell flag and
    ! CHARMM version 24), the title, the atom count.
    subroutine write_header(u, frames, atoms)
        integer, intent(in) :: u
        integer(int32), intent(in) :: frames, atoms
        integer(int32) :: control(20)
        character(len=80) :: title
        control = 0
        control(1) = frames
        control(2) = 0
        control(3) = 1
        control(10) = transfer(1.0_real32, 0_int32)
        control(11) = 1
        control(20) = 24
        title = "Written by vmd_reformat from a raw MD trajectory"
        write (u) 84_int32, "CORD", control, 84_int32
        write (u) 84_int32, 1_int32, title, 84_int32
        write (u) 4_int32, atoms, 4_int32
    end subroutine write_header

    function argument(i) result(text)
        integer, intent(in) :: i
        character(len=:), allocatable :: text
        integer :: length
        call get_command_argument(i, length=length)
        allocate (character(len=length) :: text)
        call get_command_argument(i, text)
    end function argument

    integer(int64) function integer_argument(i)
        integer, intent(in) :: i
        integer :: status
        character(len=:), allocatable :: text
        text = argument(i)
        read (text, *, iostat=status) integer_argument
        if (status /= 0) call fail("argument "//argument(i)//" is not a whole number", 2)
    end function integer_argument

    real(real64) function real_argument(i)
        integer, intent(in) :: i
        integer :: status
        character(len=:), allocatable :: text
        text = argument(i)
        read (text, *, iostat=status) real_argument
        if (status /= 0) call fail("argument "//argument(i)//" is not a number", 2)
    end function real_argument

    function joined(dir, name) result(path)
        character(len=*), intent(in) :: dir, name
        character(len=:), allocatable :: path
        if (len(dir) == 0) then
            path = name
        else if (dir(len(dir):len(dir)) == "/") then
            path = dir//name
        else
            path = dir//"/"//name
        end if
    end function joined

    function default_outname(name) result(out)
        character(len=*), intent(in) :: name
        character(len=:), allocatable :: out
        integer :: at
        at = index(name, "temp")
        if (at == 0) then
            out = name//".out"
        else
            out = name(:at - 1)//"out"//name(at + 4:)
        end if
    end function default_outname

    subroutine fail(message, status)
        character(len=*), intent(in) :: message
        integer, intent(in) :: status
        write (error_unit, "(a)") "vmd_reformat: "//message
        stop status, quiet=.true.
    end subroutine fail

    subroutine fail_removing(u, message, status)
        integer, intent(in) :: u
        character(len=*), intent(in) :: message
        integer, intent(in) :: status
        close (u, status="delete")
        call fail(message, status)
    end subroutine fail_removing

end program vmd_reformat
