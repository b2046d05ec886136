// The package tool's secrets wipe themselves: the key file's material, moved, leaves nothing
// behind, and once it goes its storage holds neither key nor IV; neither it nor the tables made
// from it can be copied.
#include "keys/key_file.h"
#include "keys/key_tables.h"

#include <algorithm>
#include <cstddef>
#include <gtest/gtest.h>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

// These checks run at compile time, so giving either type a copy constructor or a copy assignment
// breaks the build.
static_assert(!std::is_copy_constructible_v<package_key_material> &&
                  !std::is_copy_assignable_v<package_key_material>,
              "a copy of the key would not be wiped with it");
static_assert(!std::is_copy_constructible_v<key_tables_text> && !std::is_copy_assignable_v<key_tables_text>,
              "a copy of the tables would not be wiped with them");

namespace
{

// Every byte is nonzero (0xa5, 0x5a, 'a', 'b'), so a wipe shows; expect_whole checks for these
// same values.
package_key_material filled_material()
{
    package_key_material material;
    material.key.fill(0xa5);
    material.iv.fill(0x5a);
    material.key_hex.assign(64, 'a');
    material.iv_hex.assign(32, 'b');
    return material;
}

bool all_zero(const unsigned char *bytes, std::size_t size)
{
    // An empty range counts as all zero.
    return std::all_of(bytes, bytes + size, [](unsigned char byte) { return byte == 0; });
}

// Wiped: no byte of the key, the IV or their hex left.
void expect_wiped(const package_key_material &material)
{
    EXPECT_TRUE(all_zero(material.key.data(), material.key.size()));
    EXPECT_TRUE(all_zero(material.iv.data(), material.iv.size()));
    // An empty string passes too, so the wipe may either clear the hex or overwrite it with NULs.
    EXPECT_EQ(material.key_hex.find_first_not_of('\0'), std::string::npos);
    EXPECT_EQ(material.iv_hex.find_first_not_of('\0'), std::string::npos);
}

void expect_whole(const package_key_material &material)
{
    // Only the last byte of the key and of the IV is compared, along with the whole of both hex
    // strings.
    EXPECT_EQ(material.key[31], 0xa5);
    EXPECT_EQ(material.iv[15], 0x5a);
    EXPECT_EQ(material.key_hex, std::string(64, 'a'));
    EXPECT_EQ(material.iv_hex, std::string(32, 'b'));
}

TEST(key_material, a_move_leaves_the_material_it_came_from_wiped)
{
    package_key_material from = filled_material();
    const package_key_material moved(std::move(from));
    expect_whole(moved);
    // Reading the moved-from object relies on the move zeroing its source rather than leaving it
    // in an unspecified state.
    expect_wiped(from);

    package_key_material again = filled_material();
    package_key_material assigned;
    assigned = std::move(again);
    expect_whole(assigned);
    expect_wiped(again);
}

TEST(key_material, once_it_goes_its_storage_holds_neither_key_nor_iv)
{
    // The buffer outlives the object it holds, so its bytes can still be read after the explicit
    // destructor call.
    alignas(package_key_material) unsigned char storage[sizeof(package_key_material)];
    auto *const material = new (storage) package_key_material(filled_material());
    // The offsets come from the live object, so the test does not assume the layout of the type.
    const std::size_t key_at = static_cast<std::size_t>(material->key.data() - storage);
    const std::size_t iv_at = static_cast<std::size_t>(material->iv.data() - storage);
    // If the key bytes were already zero, the check after destruction would prove nothing.
    ASSERT_FALSE(all_zero(storage + key_at, 32));
    material->~package_key_material();
    EXPECT_TRUE(all_zero(storage + key_at, 32));
    EXPECT_TRUE(all_zero(storage + iv_at, 16));
}

} // namespace
